SELECT `o`.`id`, `c`.`name`
FROM `shop`.`orders` AS `o`
INNER JOIN `shop`.`customers` `c` ON `c`.`id` = `o`.`customer_id`
WHERE `o`.`status` = 'paid'
ORDER BY `o`.`id` DESC
LIMIT 20;
