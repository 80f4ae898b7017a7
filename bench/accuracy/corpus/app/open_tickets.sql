select t.id,
       t.subject,
       a.name as assignee
  from support.tickets t
  left join support.agents a
    on a.id = t.assignee_id
 where t.status in ('open', 'pending')
   and t.created_at >= current_date - 7
 order by t.priority desc, t.created_at
