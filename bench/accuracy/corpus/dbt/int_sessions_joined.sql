with

sessions as (
    select * from {{ ref('stg_web_sessions') }}
),

pageviews as (
    select * from {{ ref('stg_web_pageviews') }}
),

users as (
    select * from {{ ref('dim_users') }}
),

joined as (
    select
        sessions.session_id,
        sessions.started_at,
        users.user_id,
        users.country,
        count(pageviews.pageview_id) as pageviews
    from sessions
    inner join pageviews
        on sessions.session_id = pageviews.session_id
    left join users
        on sessions.user_id = users.user_id
    group by 1, 2, 3, 4
)

select * from joined
