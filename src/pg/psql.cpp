#include "pg/psql.h"

#include <optional>
#include <vector>

#include "sql/lexer.h"
#include "sys/files.h"
#include "text/text.h"
#include "text/utf8.h"

namespace marbleton::pg {

namespace {

constexpr std::string_view kExplainPrefix = "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ";

// Unqualified below because split_keyword_password's parameter is itself called `text`.
using text::is_ascii_whitespace;

// A variable that is unset or not valid UTF-8 counts as missing; an empty value is present.
std::optional<std::string> unicode_variable(const sys::EnvMap& env, const std::string& name) {
  auto value = sys::env_value(env, name);
  if (!value || !text::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// %XX sequences decoded; a malformed one stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void add_secret(ConnectionString& result, std::string_view raw, std::string decoded) {
  result.secrets.emplace_back(raw);
  if (decoded != raw) {
    result.secrets.push_back(decoded);
  }
  result.password = std::move(decoded);
}

// postgresql://[user[:password]@]host.../db?param=value&...
ConnectionString split_uri_password(std::string_view uri, std::size_t scheme_length) {
  ConnectionString result;
  std::string out(uri.substr(0, scheme_length));
  std::string_view rest = uri.substr(scheme_length);
  // Credentials end at the first "@" that comes before any "/", as psql reads them.
  std::size_t at = rest.find_first_of("@/");
  if (at != std::string_view::npos && rest[at] == '@') {
    std::string_view userinfo = rest.substr(0, at);
    std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) {
      std::string_view raw = userinfo.substr(colon + 1);
      add_secret(result, raw, percent_decode(raw));
      userinfo = userinfo.substr(0, colon);
    }
    out += userinfo;
    out += '@';
    rest = rest.substr(at + 1);
  }
  std::size_t question = rest.find('?');
  out += rest.substr(0, question);
  if (question == std::string_view::npos) {
    result.without_password = std::move(out);
    return result;
  }
  std::string kept;
  std::string_view query = rest.substr(question + 1);
  std::vector<std::string_view> params;
  for (std::size_t start = 0;;) {
    std::size_t amp = query.find('&', start);
    params.push_back(query.substr(start, amp == std::string_view::npos ? amp : amp - start));
    if (amp == std::string_view::npos) {
      break;
    }
    start = amp + 1;
  }
  for (std::string_view param : params) {
    std::size_t equals = param.find('=');
    if (equals != std::string_view::npos && percent_decode(param.substr(0, equals)) == "password") {
      std::string_view raw = param.substr(equals + 1);
      add_secret(result, raw, percent_decode(raw));
      continue;
    }
    kept += kept.empty() ? "" : "&";
    kept += param;
  }
  if (!kept.empty()) {
    out += "?" + kept;
  }
  result.without_password = std::move(out);
  return result;
}

// key = value pairs separated by white space; a value may be in single quotes, and a backslash
// escapes the next character, quoted or not.
ConnectionString split_keyword_password(std::string_view text) {
  ConnectionString result;
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_space = [&] {
    while (i < n && is_ascii_whitespace(text[i])) {
      ++i;
    }
  };
  while (i < n) {
    skip_space();
    const std::size_t key_start = i;
    while (i < n && text[i] != '=' && !is_ascii_whitespace(text[i])) {
      ++i;
    }
    std::string_view key = text.substr(key_start, i - key_start);
    skip_space();
    if (i >= n || text[i] != '=') {
      break;  // malformed: psql will say so, and nothing more is read here
    }
    ++i;
    skip_space();
    const std::size_t value_start = i;
    std::string value;
    bool quoted = i < n && text[i] == '\'';
    if (quoted) {
      ++i;
    }
    while (i < n) {
      char c = text[i];
      if (c == '\\' && i + 1 < n) {
        value.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (quoted ? c == '\'' : is_ascii_whitespace(c)) {
        break;
      }
      value.push_back(c);
      ++i;
    }
    if (quoted && i < n) {
      ++i;  // the closing quote
    }
    if (key == "password") {
      add_secret(result, text.substr(value_start, i - value_start), value);
      out += text.substr(copied, key_start - copied);
      copied = i;
    }
  }
  out += text.substr(copied);
  result.without_password = std::move(out);
  return result;
}

// True when the plain (standard) string literal `token` would end elsewhere if backslashes
// escaped the next byte, as they do with standard_conforming_strings off: such a literal could
// hide a semicolon from this scan and show it to the server, or the other way round. E'', U&'',
// B'', X'' and dollar quotes read the same under either setting.
bool ends_by_server_setting(std::string_view sql, const sql::Token& token) {
  std::size_t open = token.offset;
  if (token.text.front() == 'N' || token.text.front() == 'n') {
    ++open;  // N'' is a standard literal behind a keyword
  }
  if (sql[open] != '\'' || token.text.find('\\') == std::string_view::npos) {
    return false;
  }
  const std::size_t standard_end = token.offset + token.text.size();
  std::size_t i = open + 1;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
      i += 2;
    } else if (c == '\'') {
      return i + 1 != standard_end;
    } else {
      ++i;
    }
  }
  return standard_end != sql.size();
}

}  // namespace

Result<void> reject_templated_sql(std::string_view sql) {
  if (sql.find("{{") != std::string_view::npos || sql.find("{%") != std::string_view::npos) {
    return fail(
        "Templated SQL detected (Jinja/dbt). Provide compiled SQL for pg-explain-run (e.g., dbt "
        "compile -> target/compiled/...sql).");
  }
  return {};
}

Result<void> reject_multiple_statements(std::string_view sql) {
  sql::TokenStream stream(sql, sql::Quoting::postgres);
  sql::Token token{};
  bool ended = false;  // a statement-ending semicolon has been seen
  while (stream.next(token)) {
    if (token.kind == sql::TokenKind::comment) {
      continue;
    }
    if (token.kind == sql::TokenKind::punct && token.text == ";") {
      ended = true;
      continue;
    }
    if (ended) {
      return fail(
          "pg-explain-run runs exactly one statement, and the SQL holds more than one (a ';' "
          "followed by more SQL); give the statements one at a time");
    }
    if (token.kind == sql::TokenKind::string && ends_by_server_setting(sql, token)) {
      return fail("pg-explain-run cannot tell where the string literal at line " +
                  std::to_string(token.line) + ", column " + std::to_string(token.column) +
                  " ends: a backslash in a plain '...' literal escapes the next character only "
                  "when the server's standard_conforming_strings is off; write it as E'...' with "
                  "each backslash doubled");
    }
  }
  return {};
}

ConnectionString split_password(std::string_view connection) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (connection.substr(0, scheme.size()) == scheme) {
      return split_uri_password(connection, scheme.size());
    }
  }
  if (connection.find('=') != std::string_view::npos) {
    return split_keyword_password(connection);
  }
  return {std::string(connection), std::nullopt, {}};
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) {
      continue;
    }
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

Result<PlanSummary> run_explain_via_psql(std::string_view sql, const sys::EnvMap& env,
                                         const sys::ProcessRunner& run_process,
                                         std::chrono::seconds time_limit) {
  const auto database_url = unicode_variable(env, "DATABASE_URL");
  const auto pghost = unicode_variable(env, "PGHOST");
  if (!database_url && !pghost) {
    return fail("Set DATABASE_URL or PGHOST/PGUSER/PGDATABASE env vars for pg-explain-run");
  }
  // The child's argument is a C string: everything after a NUL would be cut off silently and a
  // different statement (say, a DELETE without its WHERE) would run.
  if (sql.find('\0') != std::string_view::npos) {
    return fail("SQL for pg-explain-run contains a NUL byte, which psql cannot be given");
  }
  // Linux refuses a longer single argument (MAX_ARG_STRLEN): psql would never start, with a
  // bare "Argument list too long".
  const std::size_t longest_sql = kMaxArgumentBytes - 1 - kExplainPrefix.size();
  if (sql.size() > longest_sql) {
    return fail("SQL for pg-explain-run is " + std::to_string(sql.size()) +
                " bytes, more than the " + std::to_string(longest_sql) +
                " bytes psql can be given as one argument");
  }
  if (auto single = reject_multiple_statements(sql); !single) {
    return tl::unexpected(single.error());
  }

  std::vector<std::string> argv{"psql"};
  sys::ProcessOptions options;
  // Stopped by the user or by the time limit, psql first gets the terminal's SIGINT, on which it
  // asks the server to cancel the query: ending psql alone would leave the query running, its
  // locks held.
  options.interrupt_child_first = true;
  options.time_limit = time_limit;
  ConnectionString connection;
  if (database_url) {
    connection = split_password(*database_url);
    argv.push_back("-d");
    argv.push_back(connection.without_password);
    if (connection.password) {
      options.environment["PGPASSWORD"] = *connection.password;
    }
  }
  // The SQL is UTF-8 text, and the one-statement check read it byte by byte as such. In a
  // client encoding such as SJIS, where a backslash or quote byte can end a two-byte character,
  // the server would read different quotes (and statements) out of the same bytes; a
  // client_encoding set for the database or role must not make it do that.
  options.environment["PGCLIENTENCODING"] = "UTF8";
  if (!sys::env_value(env, "PGCONNECT_TIMEOUT")) {
    options.environment["PGCONNECT_TIMEOUT"] = std::string(kConnectTimeoutSeconds);
  }
  // One session, three commands: psql stops at the first error (ON_ERROR_STOP), and the server
  // rolls back a transaction left open, so whatever the statement changed never stays. Each
  // "-c" starting with SQL goes to the server as query text, so backslash commands in the SQL
  // are never run by psql.
  for (const char* flag : {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", "BEGIN", "-c"}) {
    argv.emplace_back(flag);
  }
  argv.push_back(std::string(kExplainPrefix) + std::string(sql));
  argv.emplace_back("-c");
  argv.emplace_back("ROLLBACK");

  auto output = run_process(argv, options);
  if (!output) {
    return fail("failed to execute psql: " + output.error().display());
  }
  if (!output->success()) {
    return fail(mask_secrets("psql failed: " + output->failure_reason(), connection.secrets));
  }
  const std::string text = text::utf8_lossy(output->stdout_text);
  const std::string_view plan = text::trim(text);
  if (plan.empty()) {
    return fail("psql returned empty EXPLAIN output");
  }
  auto summary = parse_explain_json(plan);
  if (!summary) {
    return fail(mask_secrets(summary.error().message, connection.secrets));
  }
  return summary;
}

}  // namespace marbleton::pg
