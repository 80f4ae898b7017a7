with moved as (
    delete from queue_items
    where claimed_at < now() - interval '1 hour'
    returning id, payload
)
insert into dead_letters (item_id, payload)
select id, payload from moved
