-- latest event per device
select d.id, e.kind, e.at
from devices d
left join lateral (
    select kind, at
    from device_events
    where device_events.device_id = d.id
    order by at desc
    limit 1
) e on true
