// Backup sealing throughput: a generated SQLite database file (default 100 MB) sealed into a
// ".qrvbkp" file and opened again through the streaming file forms, against a plain SHA-256 of
// the same file read in the same chunks in the same run (the floor: the keystream alone costs a
// SHA-256 per 32 bytes). Best of three runs each, in MB/s of the database's bytes, and the
// process's peak resident memory, which stays flat whatever the database's size.
//   build/bench/bench_backup_seal [megabytes]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "suite/backup/backup_envelope.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// A database of about `megabytes` of rows holding pseudo-random blobs (incompressible, like
// real pages after the text columns).
void GenerateDatabase(const std::string& path, int megabytes) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BLOB);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(note, data) VALUES ('weigh-in', randomblob(1000))", -1,
                     &insert, nullptr);
  for (long i = 0; i < megabytes * 1000L; ++i) {
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string chunk(3 << 20, '\0');
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, chunk.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
}

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string dir = "/tmp/zarvo-bench-backup-" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(dir);
  const std::string db = dir + "ledger.sqlite3";
  GenerateDatabase(db, megabytes);
  const double mb = static_cast<double>(std::filesystem::file_size(db)) / 1e6;
  const long idle_rss = PeakRssMb();

  const double sha = BestSeconds([&] { Sha256OfFile(db); });
  const double seal = BestSeconds([&] { zc::SealBackupFile(db, "bench password", dir + "b.qrvbkp"); });
  std::string error;
  const double open = BestSeconds([&] {
    if (!zc::OpenBackupFile(dir + "b.qrvbkp", "bench password", dir + "opened", &error)) {
      std::fprintf(stderr, "open failed: %s\n", error.c_str());
      std::exit(1);
    }
  });
  const double backup_mb = static_cast<double>(std::filesystem::file_size(dir + "b.qrvbkp")) / 1e6;

  std::printf("database file          %8.1f MB (backup file %.1f MB)\n", mb, backup_mb);
  std::printf("plain SHA-256          %8.1f MB/s  (baseline)\n", mb / sha);
  std::printf("SealBackupFile         %8.1f MB/s  (%.2fx the SHA-256 time)\n", mb / seal, seal / sha);
  std::printf("OpenBackupFile         %8.1f MB/s  (%.2fx the SHA-256 time)\n", mb / open, open / sha);
  std::printf("peak RSS               %8ld MB (%ld MB before sealing)\n", PeakRssMb(), idle_rss);
  std::filesystem::remove_all(dir);
  return 0;
}
