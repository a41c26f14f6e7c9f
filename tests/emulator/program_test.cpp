// The rkemu program: decoding a stream file into a folder, and serving a USB socket until told
// to stop.
#include "stream_builder.h"
#include "temp_dir.h"

#include <rkemu/usb_socket.h>
#include <test_root.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Declared here so spawn can hand the test's own environment to the child process unchanged.
extern char** environ;

namespace rk::emu {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::cmd;

// Reads the whole file as raw bytes into one string, both for the JSON record and for the child's
// log that failure messages print.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts args[0] as an exact path, since posix_spawn does no PATH search, with standard output and
// standard error both going to one log file, and returns the child's id without waiting; callers
// check it is positive before waiting.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output)
{
    // posix_spawn takes non-const char pointers, so the strings of args are lent for the call, and
    // the list ends with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC starts each run's log empty, so searches of the log see only this child's output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after the open: descriptor 2 becomes a copy of the log just opened as descriptor
    // 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends and returns its exit code, or -1 when it did not exit normally, for
// example when killed by a signal, so a crash never reads as success.
int wait_exit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, DecodesAStreamFileIntoAFolder)
{
    test::TempDir dir;
    auto dots = [](int line, int dot) { return line == dot; };
    std::string stream = cmd("MASTER") + cmd("&B 1 ABC") + cmd("&E*") + cmd("$F") +
                         test::colour_download(0, test::flat(31)) + cmd("IS 0") +
                         test::colour_download(1, test::flat(0)) + cmd("IS 1") +
                         test::colour_download(2, test::flat(0)) + cmd("IS 2") + test::black_download(dots) +
                         cmd("I 10") + cmd("vF") + cmd("vL 10 10 20 20 1") + cmd("IV 31") + cmd("MF") +
                         test::black_download(dots) + cmd("I 30") + cmd("MO");
    std::filesystem::path job = dir.path() / "job.prn";
    std::ofstream(job, std::ios::binary) << stream;
    std::filesystem::path out = dir.path() / "out";

    // The child decodes the file into the out folder (cards.json and PNG images) and writes its
    // summary to the log.
    pid_t pid = spawn({rk::test::built_program("rkemu").string(), "decode", job.string(), "-o", out.string()},
                      dir.path() / "log.txt");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_exit(pid), 0) << read_file(dir.path() / "log.txt");

    auto record = nlohmann::json::parse(read_file(out / "cards.json"));
    ASSERT_EQ(record["cards"].size(), 1u);
    const auto& card = record["cards"][0];
    EXPECT_EQ(card["front"]["panels"], (nlohmann::json{"Y", "M", "C", "K", "O"}));
    EXPECT_EQ(card["back"]["panels"], (nlohmann::json{"K"}));
    EXPECT_EQ(card["tracks"], (nlohmann::json{{"1", "ABC"}}));
    EXPECT_EQ(card["front"]["overlay_areas"][0]["width"], 20);
    for (const char* name : {"card1-front.png", "card1-back.png", "card1-front-Y.png", "card1-front-O.png",
                             "card1-back-K.png"})
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    EXPECT_NE(read_file(dir.path() / "log.txt").find("card 1: front Y M C K O; back K;"), std::string::npos);
}

TEST(Program, RefusesAMissingFile)
{
    test::TempDir dir;
    pid_t pid = spawn({rk::test::built_program("rkemu").string(), "decode", (dir.path() / "none.prn").string(), "-o",
                       (dir.path() / "out").string()},
                      dir.path() / "log.txt");
    ASSERT_GT(pid, 0);
    EXPECT_NE(wait_exit(pid), 0);
}

// The fault option makes the emulated printer refuse "IS 1" with code 22, so the one card expected
// keeps only its first panel and a recorded error.
TEST(Program, ServesAUsbSocketAndWritesCards)
{
    test::TempDir dir;
    std::filesystem::path socket = dir.path() / "usb.sock";
    std::filesystem::path out = dir.path() / "cards";
    pid_t pid = spawn({rk::test::built_program("rkemu").string(), "usb", "--socket", socket.string(), "-o",
                       out.string(), "--cards", "5", "--fault", "nak 22 \"IS 1\""},
                      dir.path() / "log.txt");
    ASSERT_GT(pid, 0);
    std::unique_ptr<UsbSocketClient> usb;
    // The child creates the socket some time after it starts, so connecting is retried up to 400
    // times 10 ms apart, about four seconds.
    for (int i = 0; i < 400 && !usb; ++i) {
        if (auto client = UsbSocketClient::connect(socket))
            usb = std::move(*client);
        else
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(usb) << read_file(dir.path() / "log.txt");
    // E 2 asks for the acknowledgement of the commands before it; with the injected fault the
    // answer is a NAK carrying 22.
    ASSERT_TRUE(usb->write(as_bytes(cmd("IS 0") + cmd("IS 1") + cmd("E 2"))));
    EXPECT_EQ(*usb->read(64, 2s), "\x15" "22\x04");
    ASSERT_TRUE(usb->write(as_bytes(cmd("MO"))));
    // cards.json appears some time after MO arrives, so it is polled for up to about four seconds
    // before the program is stopped.
    for (int i = 0; i < 400 && !std::filesystem::exists(out / "cards.json"); ++i)
        std::this_thread::sleep_for(10ms);
    // The client is closed first; SIGTERM is then the stop request, and the program must answer it
    // by exiting with code 0.
    usb.reset();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);

    auto record = nlohmann::json::parse(read_file(out / "cards.json"));
    ASSERT_EQ(record["cards"].size(), 1u);
    // Only Y remains on the front because the refused IS 1 never added its panel.
    EXPECT_EQ(record["cards"][0]["front"]["panels"], (nlohmann::json{"Y"}));
    EXPECT_EQ(record["cards"][0]["errors"][0]["name"], "GRAPHIC_DATA_SYNTAX");
    EXPECT_TRUE(std::filesystem::exists(out / "card1-front-Y.png"));
    std::string log = read_file(dir.path() / "log.txt");
    EXPECT_NE(log.find("error 22 GRAPHIC_DATA_SYNTAX"), std::string::npos) << log;
    EXPECT_NE(log.find("card 1: front Y;"), std::string::npos) << log;
}

} // namespace
} // namespace rk::emu
