TRUNCATE TABLE session_tokens;
