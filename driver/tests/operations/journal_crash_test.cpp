// A process killed in the middle of journal work must leave a journal that opens intact,
// with each record wholly present or absent.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <string>

#include "driver/operations/certified_operations.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::Inspector;
using journal_test::TempDir;
using journal_test::write_file;

std::string hash_for(int i) { return std::string(63, 'a') + std::to_string(i % 10); }

CreateInvoiceResult result_for(int i) {
  CreateInvoiceResult r;
  r.qr_code = "QR-" + std::to_string(i) + std::string(200, 'q');
  r.security_code = "S";
  r.nim = "N";
  r.ifu = "I";
  r.invoice_number = "F-" + std::to_string(i);
  r.datetime = "D";
  r.bill_counter = std::to_string(i);
  r.total_counter = std::to_string(i);
  r.bill_type = "FV";
  r.mcf_reference = "R";
  r.total_amount = "1.00";
  return r;
}

// Reads one byte per confirmation from the child until `wanted` came. The bound only
// keeps a broken child from hanging the test: each record waits for its own fsync, which
// a busy shared disk can stretch to seconds.
int wait_for_confirmations(int fd, int wanted) {
  int got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (got < wanted && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

int drain(int fd) {
  int got = 0;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got += static_cast<int>(n);
  return got;
}

TEST(JournalCrash, KilledWhileRecordingLeavesWholeRecords) {
  TempDir tmp;
  const std::string path = tmp / "ops.db";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    OperationJournal journal(path, 1);
    for (int i = 0;; ++i) {
      if (!record_certified_operation(journal, "k" + std::to_string(i), hash_for(i), "korvane", result_for(i),
                                      std::chrono::system_clock::now())) {
        ::_exit(3);
      }
      const char done = 1;
      if (::write(fds[1], &done, 1) != 1) ::_exit(4);
    }
  }
  ::close(fds[1]);
  int confirmed = wait_for_confirmations(fds[0], 40);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  confirmed += drain(fds[0]);
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended early, status " << status;
  ASSERT_GE(confirmed, 40);

  {
    Inspector db(path);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto rows = db.rows();
    // Every confirmed record is there; at most the one in flight follows them.
    ASSERT_GE(static_cast<int>(rows.size()), confirmed);
    ASSERT_LE(static_cast<int>(rows.size()), confirmed + 1);
    for (const auto& row : rows) {
      const int i = std::stoi(row.operation_key->substr(1));
      EXPECT_LT(i, static_cast<int>(rows.size()));
      EXPECT_EQ(row.request_hash, hash_for(i));
      EXPECT_EQ(row.device_kind, "korvane");
      EXPECT_EQ(row.status, "CERTIFIEE");
      EXPECT_EQ(row.result_json, serialize_invoice_result(result_for(i)));
      EXPECT_EQ(row.error, std::nullopt);
    }
  }

  // The same profile opens it again and finds every record.
  OperationJournal journal(path, 1);
  for (int i = 0; i < confirmed; ++i) {
    auto found = lookup_certified_operation(journal, "k" + std::to_string(i), hash_for(i));
    ASSERT_TRUE(found.has_value()) << error_display(found.error());
    EXPECT_EQ(*found, result_for(i));
  }
  EXPECT_TRUE(record_certified_operation(journal, "after", hash_for(0), "korvane", result_for(0),
                                         std::chrono::system_clock::now()));
}

// In the child: dies at the given row insert, in the middle of a transaction.
int g_inserts_before_death = 0;
void die_on_insert(void*, int op, const char*, const char* table, sqlite3_int64) {
  if (op == SQLITE_INSERT && std::string_view(table) == "operations" && --g_inserts_before_death == 0) {
    ::kill(::getpid(), SIGKILL);
  }
}
int install_death_hook(sqlite3* db, char**, const void*) {
  sqlite3_update_hook(db, die_on_insert, nullptr);
  return SQLITE_OK;
}

TEST(JournalCrash, KilledDuringTheLegacyImportRetriesItNextTime) {
  TempDir tmp;
  const std::string legacy = tmp / "ops.json";
  std::string text = R"({"operations":{)";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) text += ',';
    text += R"("k)" + std::to_string(i) + R"(":{"key":"k)" + std::to_string(i) +
            R"(","request_hash":"h","device_kind":"korvane","status":"CERTIFIEE","result":)" +
            serialize_invoice_result(result_for(i)) + R"(,"updated_at":"t"})";
  }
  text += "}}";
  write_file(legacy, text);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_inserts_before_death = 150;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_death_hook));
    OperationJournal journal(legacy, 1);
    (void)lock_journal(journal);
    ::_exit(5);  // the hook should have ended the process first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_FALSE(journal_test::exists(tmp / "ops.sqlite3"));
  EXPECT_TRUE(journal_test::exists(tmp / ("ops.sqlite3.import-" + std::to_string(pid))));

  OperationJournal journal(legacy, 1);
  ASSERT_TRUE(lock_journal(journal).has_value());
  // The dead process's unfinished copy is gone.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ops.json", "ops.sqlite3", "ops.sqlite3-shm", "ops.sqlite3-wal"}));
  Inspector db(tmp / "ops.sqlite3");
  EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(db.column("SELECT count(*) FROM operations"), std::vector<std::string>{"200"});
}

}  // namespace
}  // namespace eovanti
