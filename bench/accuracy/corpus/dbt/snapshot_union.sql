-- one row per account from both billing systems
select account_id, plan, 'legacy' as origin
from {{ source('billing_legacy', 'accounts') }}
union all
select account_id, plan, 'v2' as origin
from {{ source('billing', 'accounts') }}
