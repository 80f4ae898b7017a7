select c.id, c.name
from customers c
where exists (
  select 1 from orders o where o.customer_id = c.id and o.total > 100
)
and c.id not in (select customer_id from blocked_customers)
