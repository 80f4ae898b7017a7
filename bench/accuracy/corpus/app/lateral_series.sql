-- one row per day of each subscription
select s.id, d.day
from subscriptions s
cross join lateral generate_series(s.starts_on, s.ends_on, interval '1 day') as d(day)
