{{ config(materialized='view') }}

with source as (

    select * from {{ source('shop', 'orders') }}

),

renamed as (

    select
        id as order_id,
        user_id as customer_id,
        order_date,
        status,
        -- amounts are stored in cents
        amount / 100.0 as amount
    from source

)

select * from renamed
