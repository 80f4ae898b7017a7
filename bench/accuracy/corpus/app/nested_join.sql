select a.id, b.name, c.total
from accounts a
join (balances b
      join currencies c on c.code = b.currency)
  on b.account_id = a.id
natural join regions
