// The audit trail against a plain loop over the same database layer, in the same run:
// 10 000 kernel history rows through "Table.DataBase" (User, Date, Operation, Param: one new
// row and four cells each) against 10 000 prepared inserts of the same four values into a
// table of the same columns, same file system, same journal mode (WAL, synchronous FULL: each row
// durable when written). Each audit row is in the trail's journal, synced, when its call returns,
// and a thread of its own moves the rows into the database: the time runs until the kernel is gone
// and every row is in the file. Both run on the temporary folder's file system (TMPDIR moves it).
// ratio = audit time / plain time (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audit_store.h"
#include "audit_table.h"
#include "bench_root.h"
#include "qor/db/db.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sdk/object_base.h"

using namespace qor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 10000;

const sdk::CreatorEntry kObjects[] = {{"Table.DataBase", &sdk::Make<cfr::AuditTable>}};

HResult Creator(IQorObject** out, const char* name, IHostKernel* kernel) {
    return sdk::CreateFromTable(kObjects, out, name, kernel);
}

using bench::Seconds;

void BM_AuditRows(benchmark::State& state) {
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const std::string root = bench::MakeBenchRoot("qor-users-bench");
        Clock::time_point t0;
        {
            HostKernel kernel;
            kernel.SetHostOptions(HOST_NO_WRITE);
            kernel.InitApplication((root + "/PlugIns").c_str(), "QorBench", &Creator, nullptr, 2000);
            std::int32_t level = 10;
            kernel.SetUserInfo("Admin1", nullptr, &level, 0);
            kernel.AddHistory(nullptr, nullptr, "Open", "", HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr,
                              nullptr,
                              0); // opens the file and makes the columns
            t0 = Clock::now();
            for (int i = 0; i < kRows; ++i) {
                const std::string param = std::to_string(500 + i % 100) + " nm";
                kernel.AddHistory(nullptr, nullptr, "Move:Spectro", param.c_str(),
                                  HIST_NO_TABLE | HIST_NO_UNDO, nullptr, nullptr, nullptr, 0);
            }
        } // the trail's writer has written every row when the kernel is gone
        ours += Seconds(Clock::now() - t0);
        {
            std::string error;
            auto db =
                db::Database::Open(root + "/plain.mdb", db::Database::OpenMode::CreateIfMissing, &error);
            db->SetJournalMode("wal");
            db->Execute("PRAGMA synchronous=FULL");
            db->CreateTable("Event_log", {{"User", "TEXT(255)"},
                                          {"Date", "DATETIME"},
                                          {"Operation", "TEXT(255)"},
                                          {"Param", "TEXT(255)"}});
            auto insert =
                db->Prepare("INSERT INTO \"Event_log\" (\"User\", \"Date\", \"Operation\", \"Param\") "
                            "VALUES (?1, ?2, ?3, ?4)");
            auto t0 = Clock::now();
            for (int i = 0; i < kRows; ++i) {
                insert->Reset();
                insert->Bind(1, std::string("Admin1"));
                insert->Bind(2, cfr::FormatUtcTime(1700000000 + i));
                insert->Bind(3, std::string("Move:Spectro"));
                insert->Bind(4, std::to_string(500 + i % 100) + " nm");
                insert->Step();
            }
            plain += Seconds(Clock::now() - t0);
        }
        std::filesystem::remove_all(root);
    }
    state.counters["ratio"] = ours / plain;
    state.counters["us/row"] = ours * 1e6 / double(state.iterations()) / kRows;
}
BENCHMARK(BM_AuditRows)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
