SELECT "Order"."Id", "Customer"."Name"
FROM public."Order"
JOIN public."Customer" ON "Customer"."Id" = "Order"."CustomerId"
