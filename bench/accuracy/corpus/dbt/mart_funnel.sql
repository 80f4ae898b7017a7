with signups as (
    select user_id, min(created_at) as signed_up_at
    from {{ ref('stg_events') }}
    where event_name = 'signup'
    group by user_id
),
activations as (
    select user_id, min(created_at) as activated_at
    from {{ ref('stg_events') }}
    where event_name in ('first_project', 'first_invite')
    group by user_id
),
purchases as (
    select user_id, min(order_date) as purchased_at
    from {{ ref('fct_orders') }}
    group by user_id
)
select
    s.user_id,
    s.signed_up_at,
    a.activated_at,
    p.purchased_at
from signups s
left join activations a on a.user_id = s.user_id
left join purchases p on p.user_id = s.user_id
