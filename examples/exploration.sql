SELECT * FROM events e JOIN users u ON e.user_id = u.id JOIN sessions s ON s.id = e.session_id
