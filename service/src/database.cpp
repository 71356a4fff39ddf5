#include "database.hpp"

#include <array>

namespace lumora::service {

namespace {

// Each entry moves the schema one version forward; never edit a shipped entry, append a new one.
constexpr std::array kMigrations = {
    R"SQL(
CREATE TABLE members (
  id TEXT PRIMARY KEY,
  nickname TEXT NOT NULL,
  avatar_url TEXT,
  weekly_badge TEXT,
  onboarded INTEGER NOT NULL DEFAULT 1,
  active INTEGER NOT NULL DEFAULT 1,
  demo INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE rooms (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('global', 'group', 'dm')),
  name TEXT NOT NULL DEFAULT '',
  last_seq INTEGER NOT NULL DEFAULT 0,
  dm_low TEXT REFERENCES members(id),
  dm_high TEXT REFERENCES members(id),
  created_by TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (dm_low, dm_high)
);
CREATE TABLE room_members (
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  hidden INTEGER NOT NULL DEFAULT 0,
  left INTEGER NOT NULL DEFAULT 0,
  visible_from_seq INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (room_id, member_id)
);
CREATE INDEX room_members_by_member ON room_members(member_id);
CREATE TABLE messages (
  rowid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  sender_id TEXT NOT NULL,
  sender_nickname TEXT NOT NULL,
  sender_avatar_url TEXT,
  content TEXT NOT NULL DEFAULT '',
  media TEXT,
  mentions TEXT,
  reply_to TEXT,
  client_msg_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  moderated TEXT,
  UNIQUE (room_id, seq),
  UNIQUE (room_id, sender_id, client_msg_id)
);
CREATE TABLE message_media (
  message_rowid INTEGER NOT NULL REFERENCES messages(rowid) ON DELETE CASCADE,
  path TEXT NOT NULL
);
CREATE INDEX message_media_by_path ON message_media(path);
CREATE TABLE message_mentions (
  message_rowid INTEGER NOT NULL REFERENCES messages(rowid) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  PRIMARY KEY (message_rowid, member_id)
);
CREATE INDEX message_mentions_by_member ON message_mentions(member_id);
CREATE TABLE read_positions (
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  last_read_seq INTEGER NOT NULL,
  PRIMARY KEY (member_id, room_id)
);
CREATE TABLE reactions (
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, member_id)
);
CREATE TABLE reports (
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, member_id)
);
CREATE TABLE mutes (
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  room_id INTEGER NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  PRIMARY KEY (member_id, room_id)
);
CREATE TABLE blocks (
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  blocked_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  PRIMARY KEY (member_id, blocked_id)
);
CREATE TABLE media_objects (
  path TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  uploaded INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE tickets (
  ticket_hash TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE dm_opens (
  member_id TEXT NOT NULL,
  room_id INTEGER NOT NULL,
  opened_at INTEGER NOT NULL
);
CREATE TABLE support_contacts (
  id INTEGER PRIMARY KEY,
  member_id TEXT NOT NULL,
  category TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE presence (
  member_id TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX messages_by_sender ON messages(sender_id);
INSERT INTO rooms (key, kind, name, created_at) VALUES ('global', 'global', '', 0);
INSERT INTO members (id, nickname, created_at) VALUES ('000000000000000000000000', '루모라', 0);
)SQL",
};

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The explicit length lets the SQL come from a string_view that need not end in a NUL.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw DatabaseError(std::string("prepare: ") + sqlite3_errmsg(db));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so value may be a temporary that is gone
  // before step runs.
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  // An empty optional binds SQL NULL, not an empty string.
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result throws with the connection's last error message. This includes SQLITE_BUSY
  // once the busy timeout has run out, and constraint violations.
  throw DatabaseError(std::string("step: ") + sqlite3_errmsg(db_));
}

void Statement::run() {
  // Any rows produced are skipped.
  while (step()) {
  }
}

void Statement::reset() {
  // reset also clears the bindings, so every parameter must be bound again before the next step;
  // unbound ones read as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::int64(int column) const {
  // A NULL column reads as 0.
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  // NULL reads as an empty string; use optional_text to tell the two apart.
  if (!p) return {};
  // sqlite3_column_bytes is asked after sqlite3_column_text, so the length matches the UTF-8 text
  // just fetched. Taking the length from it also keeps embedded NUL bytes.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::string& path) {
  // NOMUTEX leaves locking to the caller, so the connection must be used from one thread at a
  // time.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // On failure SQLite may still hand back a handle carrying the message, and it must be closed;
    // a null handle means allocation itself failed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DatabaseError("open " + path + ": " + msg);
  }
  // Waits up to 5000 ms for another connection's lock before a statement reports busy.
  sqlite3_busy_timeout(db_, 5000);
  // SQLite leaves foreign keys off per connection, so the schema's ON DELETE CASCADE clauses act
  // only because of this line.
  exec("PRAGMA foreign_keys = ON");
  // WAL needs a file, so an in-memory database keeps its default journal mode.
  if (path != ":memory:") exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA synchronous = NORMAL");
  migrate();
}

Database::~Database() {
  sqlite3_close(db_);
}

void Database::exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  const std::string owned(sql);
  // sqlite3_exec runs every statement in the text, which lets a whole migration entry run in one
  // call.
  if (sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw DatabaseError(msg);
  }
}

void Database::migrate() {
  std::int64_t version = 0;
  {
    auto st = prepare("PRAGMA user_version");
    // A fresh database reports 0, so every migration runs.
    if (st.step()) version = st.int64(0);
  }
  // With one entry at user_version 0, entry 0 runs and the version becomes 1. A later start finds
  // 1 and runs nothing.
  for (auto v = static_cast<std::size_t>(version); v < kMigrations.size(); ++v) {
    Transaction tx(*this);
    exec(kMigrations[v]);
    exec("PRAGMA user_version = " + std::to_string(v + 1));
    tx.commit();
  }
}

Transaction::Transaction(Database& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a conflict shows up here as busy rather than midway
  // through the writes.
  db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, so a failed rollback is swallowed.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  // done_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still attempts a
  // rollback.
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace lumora::service
