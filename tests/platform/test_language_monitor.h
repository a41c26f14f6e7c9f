// What the test language monitor (rktestlangmon, loaded by the spooler like any monitor) records
// and how a test steers it. The test reaches the record through the library's export
// "rk_test_langmon_record" after loading the same file.
#pragma once

#include <rkplatform/winsplp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rk::test {

struct LanguageMonitorRecord {
    std::mutex lock; // guards every field below; the hooks run without it

    // What the spooler did, in order: "OpenPortEx FILE: Card Printer", "StartDocPort 3",
    // "WritePort 4096 took 1", "EndDocPort", "ClosePort", "GetPrinterDataFromPort".
    std::vector<std::string> calls;
    std::map<DWORD, std::string> taken;    // bytes taken per job, in order
    std::vector<DWORD> started;            // job ids of StartDocPort, in order
    std::vector<std::string> value_names;  // the value names of queries, read as ANSI bytes
    std::vector<const void*> name_pointers; // the value-name pointers as received
    std::vector<bool> job_at_end_doc;      // whether the job still existed when EndDocPort ran

    // How many bytes each WritePort takes, in turn (cycled); 0 takes none.
    std::vector<size_t> takes{1000, 0, 333, 4096, 1};
    std::string reply = "820 V1.20\x06"; // the answer to every query
    bool fail_start = false;             // StartDocPort fails with ERROR_NOT_READY

    // Runs after every WritePort with the job and the bytes the job has had taken so far.
    std::function<void(DWORD job, size_t taken)> after_write;
};

using LanguageMonitorRecordFn = LanguageMonitorRecord* (*)();

} // namespace rk::test
