{{ config(materialized='table') }}

/*
  Revenue per day. Refunds are read from the refunds table
  and subtracted from the gross amount.
*/
with orders as (
    select * from {{ ref('fct_orders') }}
),
refunds as (
    select order_id, sum(amount) as refunded
    from {{ ref('stg_refunds') }}
    group by order_id
)

select
    date_trunc('day', orders.order_date) as day,
    sum(orders.amount) as gross,
    sum(coalesce(refunds.refunded, 0)) as refunded,
    sum(orders.amount) - sum(coalesce(refunds.refunded, 0)) as net
from orders
left join refunds using (order_id)
group by 1
order by 1
