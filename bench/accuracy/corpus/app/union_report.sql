select 'order' as kind, id, created_at from orders
union all
select 'refund' as kind, id, created_at from refunds
union all
select 'payout' as kind, id, created_at from payouts
order by created_at desc
