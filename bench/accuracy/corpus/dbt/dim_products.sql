select
    p.product_id,
    p.name as product_name,
    c.name as category_name,
    s.name as supplier_name
from {{ ref('stg_products') }} p
join {{ ref('stg_categories') }} c
    on p.category_id = c.category_id
join {{ ref('stg_suppliers') }} s
    on p.supplier_id = s.supplier_id
