#include "pgparse/pgparse.h"

#include <pg_query.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marbleton::pgparse {

namespace {

// The worker's stack. The library's JSON writer recurses once per nesting level without a depth
// check: `SELECT 1+1+...` with 100,000 terms overflows the 8 MB of an ordinary main thread, and
// the same at kMaxStatementBytes (half a million terms, the deepest a statement of that size
// nests) needs between 64 and 96 MB. Only the pages a parse touches are ever mapped in; the
// sanitizers' larger frames get a larger reserve.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARBLETON_PGPARSE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MARBLETON_PGPARSE_SANITIZED 1
#endif
#ifdef MARBLETON_PGPARSE_SANITIZED
constexpr std::size_t kWorkerStack = std::size_t{1} << 30;
#else
constexpr std::size_t kWorkerStack = std::size_t{256} << 20;
#endif

// A thread with a kWorkerStack stack that runs one job at a time for the thread that owns it.
// Starting a thread costs about twenty times a body's parse, so each calling thread keeps one
// for the rest of its life; the library's memory of that thread goes with it when it ends.
class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (!started_) {
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    pthread_join(thread_, nullptr);
  }

  // Runs `job(argument)` on the worker's thread and waits for it; false when the thread could
  // not be started (the job has not run).
  bool run(void (*job)(void*), void* argument) {
    if (!started_ && !start()) {
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = job;
    argument_ = argument;
    wake_.notify_all();
    wake_.wait(lock, [&] { return job_ == nullptr; });
    return true;
  }

 private:
  bool start() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
      return false;
    }
    started_ = pthread_attr_setstacksize(&attributes, kWorkerStack) == 0 &&
               pthread_create(&thread_, &attributes, &Worker::loop, this) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
  }

  static void* loop(void* self) {
    Worker& worker = *static_cast<Worker*>(self);
    std::unique_lock<std::mutex> lock(worker.mutex_);
    while (true) {
      worker.wake_.wait(lock, [&] { return worker.job_ != nullptr || worker.stop_; });
      if (worker.job_ == nullptr) {
        return nullptr;
      }
      worker.job_(worker.argument_);
      worker.job_ = nullptr;
      worker.wake_.notify_all();
    }
  }

  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  void (*job_)(void*) = nullptr;
  void* argument_ = nullptr;
  bool stop_ = false;
};

// Runs `work` to completion on the calling thread's worker. Returns false when the worker could
// not be started (the work has not run).
template <typename Work>
bool run_on_large_stack(Work& work) {
  thread_local Worker worker;
  return worker.run([](void* argument) { (*static_cast<Work*>(argument))(); }, &work);
}

// Refuses what the library cannot be given: text over the size cap, and a NUL byte (the library
// reads C strings, so it would see only the text before it).
std::optional<Error> refused(std::string_view sql) {
  if (sql.size() > kMaxStatementBytes) {
    return make_error("statement of " + std::to_string(sql.size()) +
                      " bytes is over the parser's limit of " + std::to_string(kMaxStatementBytes) +
                      " bytes");
  }
  if (sql.find('\0') != std::string_view::npos) {
    return make_error("statement holds a NUL byte");
  }
  return std::nullopt;
}

Error library_error(const PgQueryError& error) {
  std::string message = error.message != nullptr ? error.message : "unknown parser error";
  if (error.cursorpos > 0) {
    message += " at character " + std::to_string(error.cursorpos);
  }
  return make_error(std::move(message));
}

Error no_worker() {
  return make_error("could not start the parser's worker thread");
}

using Json = nlohmann::ordered_json;

// The query text of a PLpgSQL_expr node, when `node` is one.
const std::string* expression_query(const Json& node) {
  if (!node.is_object()) {
    return nullptr;
  }
  const auto expr = node.find("PLpgSQL_expr");
  if (expr == node.end() || !expr->is_object()) {
    return nullptr;
  }
  const auto query = expr->find("query");
  return query != expr->end() && query->is_string() ? query->get_ptr<const std::string*>()
                                                    : nullptr;
}

// The PL/pgSQL statement kinds that hold SQL, and which of their fields: run as written, or
// built at run time.
struct SqlField {
  std::string_view statement;
  std::string_view field;
  BodyKind kind;
};
constexpr std::array<SqlField, 10> kSqlFields = {{
    {"PLpgSQL_stmt_execsql", "sqlstmt", BodyKind::statement},
    {"PLpgSQL_stmt_call", "expr", BodyKind::statement},  // CALL and DO
    {"PLpgSQL_stmt_perform", "expr", BodyKind::statement},
    {"PLpgSQL_stmt_fors", "query", BodyKind::statement},
    {"PLpgSQL_stmt_return_query", "query", BodyKind::statement},
    {"PLpgSQL_stmt_open", "query", BodyKind::statement},
    {"PLpgSQL_stmt_dynexecute", "query", BodyKind::dynamic},
    {"PLpgSQL_stmt_dynfors", "query", BodyKind::dynamic},
    {"PLpgSQL_stmt_return_query", "dynquery", BodyKind::dynamic},
    {"PLpgSQL_stmt_open", "dynquery", BodyKind::dynamic},
}};

// Collects the SQL of every statement under `node`. Recursive, as deep as the body nests; runs
// on the worker's stack.
void collect(const Json& node, std::vector<BodyStatement>& out) {
  if (node.is_array()) {
    for (const Json& child : node) {
      collect(child, out);
    }
    return;
  }
  if (!node.is_object()) {
    return;
  }
  for (const auto& [key, value] : node.items()) {
    for (const SqlField& field : kSqlFields) {
      if (key != field.statement || !value.is_object()) {
        continue;
      }
      const auto holder = value.find(std::string(field.field));
      if (holder == value.end()) {
        continue;
      }
      if (const std::string* query = expression_query(*holder)) {
        std::size_t line = 1;
        if (const auto lineno = value.find("lineno");
            lineno != value.end() && lineno->is_number_integer() && lineno->get<long long>() > 0) {
          line = static_cast<std::size_t>(lineno->get<long long>());
        }
        out.push_back(BodyStatement{field.kind, *query, line});
      }
    }
    collect(value, out);
  }
}

// A dollar-quote tag that `body` does not hold, so that the body quoted with it reads back as
// itself.
std::string free_tag(std::string_view body) {
  for (std::size_t n = 0;; ++n) {
    std::string tag = "$b" + std::to_string(n) + "$";
    if (body.find(tag) == std::string_view::npos) {
      return tag;
    }
  }
}

// The statements of the PL/pgSQL functions in `statement`, read by the library. Runs on the
// worker's stack.
Result<std::vector<BodyStatement>> read_plpgsql(const std::string& statement) {
  Result<std::vector<BodyStatement>> result = fail("no result");
  const PgQueryPlpgsqlParseResult parsed = pg_query_parse_plpgsql(statement.c_str());
  if (parsed.error != nullptr) {
    result = tl::unexpected(library_error(*parsed.error));
  } else if (parsed.plpgsql_funcs == nullptr) {
    result = fail("the parser returned no function");
  } else {
    const Json tree = Json::parse(parsed.plpgsql_funcs, nullptr, false);
    if (tree.is_discarded()) {
      result = fail("the parser returned a tree that is not JSON");
    } else {
      std::vector<BodyStatement> statements;
      collect(tree, statements);
      std::stable_sort(statements.begin(), statements.end(),
                       [](const auto& a, const auto& b) { return a.line < b.line; });
      result = std::move(statements);
    }
  }
  pg_query_free_plpgsql_parse_result(parsed);
  return result;
}

// The DefElem options of a CREATE FUNCTION node, by name.
const Json* option(const Json& create, std::string_view name) {
  const auto options = create.find("options");
  if (options == create.end() || !options->is_array()) {
    return nullptr;
  }
  for (const Json& item : *options) {
    const auto def = item.find("DefElem");
    if (def == item.end() || !def->is_object()) {
      continue;
    }
    const auto defname = def->find("defname");
    const auto arg = def->find("arg");
    if (defname != def->end() && defname->is_string() && *defname == name && arg != def->end()) {
      return &*arg;
    }
  }
  return nullptr;
}

// The parse tree `json` down to the depth where a CREATE FUNCTION's options end; what lies deeper
// (the expressions of defaults, nested as deep as the statement's text allows) is skipped as it
// is read, so that the tree kept stays small whatever the statement.
Json shallow_tree(const char* json) {
  // stmts, [0], stmt, CreateFunctionStmt, options, [i], DefElem, arg, List, items, [j], String,
  // sval: thirteen levels below the root.
  constexpr int kDepth = 14;
  const auto keep = [](int depth, Json::parse_event_t, Json&) {
    return depth <= kDepth;
  };
  return Json::parse(json != nullptr ? json : "", keep, false);
}

// True when `tree` is one CREATE FUNCTION or PROCEDURE in LANGUAGE plpgsql whose body is given
// AS a string: the only form the library's PL/pgSQL reader takes without failing an assertion.
bool plpgsql_routine(const Json& tree) {
  const auto stmts = tree.find("stmts");
  if (stmts == tree.end() || !stmts->is_array() || stmts->size() != 1) {
    return false;
  }
  const auto stmt = (*stmts)[0].find("stmt");
  if (stmt == (*stmts)[0].end() || !stmt->is_object()) {
    return false;
  }
  const auto create = stmt->find("CreateFunctionStmt");
  if (create == stmt->end() || !create->is_object() || create->contains("sql_body")) {
    return false;
  }
  const Json* language = option(*create, "language");
  const Json* as = option(*create, "as");
  if (language == nullptr || as == nullptr) {
    return false;
  }
  const auto language_name = language->find("String");
  if (language_name == language->end() || !language_name->is_object() ||
      language_name->value("sval", "") != "plpgsql") {
    return false;
  }
  const auto list = as->find("List");
  if (list == as->end() || !list->is_object()) {
    return false;
  }
  const auto items = list->find("items");
  return items != list->end() && items->is_array() && !items->empty() &&
         std::all_of(items->begin(), items->end(),
                     [](const Json& item) { return item.contains("String"); });
}

}  // namespace

Result<std::vector<BodyStatement>> plpgsql_routine_statements(std::string_view create_statement) {
  if (auto error = refused(create_statement)) {
    return tl::unexpected(std::move(*error));
  }
  const std::string statement(create_statement);
  Result<std::vector<BodyStatement>> result = fail("no result");
  auto work = [&] {
    const PgQueryParseResult parsed = pg_query_parse(statement.c_str());
    if (parsed.error != nullptr) {
      result = tl::unexpected(library_error(*parsed.error));
    } else if (!plpgsql_routine(shallow_tree(parsed.parse_tree))) {
      result = fail("not one CREATE FUNCTION or PROCEDURE with a PL/pgSQL body");
    } else {
      result = read_plpgsql(statement);
    }
    pg_query_free_parse_result(parsed);
  };
  if (!run_on_large_stack(work)) {
    return tl::unexpected(no_worker());
  }
  return result;
}

Result<std::vector<BodyStatement>> plpgsql_statements(std::string_view body) {
  if (auto error = refused(body)) {
    return tl::unexpected(std::move(*error));
  }
  // The body as a DO block of PL/pgSQL, the language's default: the parser reads a DO block's
  // body as the server would run it. The line feed before the closing tag keeps a body that
  // ends in part of the tag from closing the quote early; it adds no line to the body's own.
  const std::string tag = free_tag(body);
  std::string statement;
  statement.reserve(body.size() + 2 * tag.size() + 5);
  statement.append("DO ").append(tag).append(body).append("\n").append(tag);
  Result<std::vector<BodyStatement>> result = fail("no result");
  auto work = [&] {
    result = read_plpgsql(statement);
  };
  if (!run_on_large_stack(work)) {
    return tl::unexpected(no_worker());
  }
  return result;
}

Result<std::string> parse_tree(std::string_view sql) {
  if (auto error = refused(sql)) {
    return tl::unexpected(std::move(*error));
  }
  const std::string text(sql);
  Result<std::string> result = fail("no result");
  auto work = [&] {
    const PgQueryParseResult parsed = pg_query_parse(text.c_str());
    if (parsed.error != nullptr) {
      result = tl::unexpected(library_error(*parsed.error));
    } else {
      result = std::string(parsed.parse_tree != nullptr ? parsed.parse_tree : "");
    }
    pg_query_free_parse_result(parsed);
  };
  if (!run_on_large_stack(work)) {
    return tl::unexpected(no_worker());
  }
  return result;
}

}  // namespace marbleton::pgparse

#ifdef MARBLETON_PGPARSE_SANITIZED
// libpg_query 15-4.0.0 loses one byte (the parser's empty stderr buffer, strdup'ed by
// pg_query_raw_parse) each time its PL/pgSQL reader refuses a body. Bounded by the bodies a run
// reads and not ours to free; the leak checker is told so, and nothing else.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:pg_query_raw_parse\n";
}
#endif
