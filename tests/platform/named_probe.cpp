// A second process for the named-object and time-source tests. With the argument "scale" it
// prints its time scale and exits; otherwise it reads commands from stdin, one a line, and
// answers each with a line "<value> <last error>":
//   create-mutex NAME OWNED | open-mutex NAME | create-event NAME MANUAL INITIAL | open-event NAME
//       -> the slot of the new handle, or -1
//   release SLOT | set SLOT | reset SLOT | close SLOT  -> the BOOL result
//   wait SLOT MS  -> first a line "waiting", then the wait's result, its last error and how many
//                    platform ms it lasted
// End of input ends the process without closing its handles.
#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void answer(long long value)
{
    std::cout << value << ' ' << GetLastError() << std::endl;
}

long long slot_of(std::vector<HANDLE>& handles, HANDLE handle)
{
    if (handle == nullptr)
        return -1;
    handles.push_back(handle);
    return static_cast<long long>(handles.size() - 1);
}

HANDLE at(const std::vector<HANDLE>& handles, size_t slot)
{
    return slot < handles.size() ? handles[slot] : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "scale") {
        std::printf("%.17g\n", rk::platform::time_scale());
        return 0;
    }
    std::vector<HANDLE> handles;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, name;
        in >> command;
        if (command == "create-mutex") {
            int owned = 0;
            in >> name >> owned;
            answer(slot_of(handles, CreateMutexW(nullptr, owned, rk::platform::to_utf16(name).c_str())));
        } else if (command == "open-mutex") {
            in >> name;
            answer(slot_of(handles, OpenMutexW(MUTEX_ALL_ACCESS, TRUE, rk::platform::to_utf16(name).c_str())));
        } else if (command == "create-event") {
            int manual = 0, initial = 0;
            in >> name >> manual >> initial;
            answer(slot_of(handles, CreateEventW(nullptr, manual, initial, rk::platform::to_utf16(name).c_str())));
        } else if (command == "open-event") {
            in >> name;
            answer(slot_of(handles, OpenEventW(EVENT_MODIFY_STATE, TRUE, rk::platform::to_utf16(name).c_str())));
        } else if (command == "wait") {
            size_t slot = 0;
            DWORD ms = 0;
            in >> slot >> ms;
            std::cout << "waiting" << std::endl;
            ULONGLONG start = GetTickCount64();
            DWORD result = WaitForSingleObject(at(handles, slot), ms);
            DWORD error = GetLastError();
            std::cout << result << ' ' << error << ' ' << GetTickCount64() - start << std::endl;
        } else {
            size_t slot = 0;
            in >> slot;
            HANDLE handle = at(handles, slot);
            if (command == "release")
                answer(ReleaseMutex(handle));
            else if (command == "set")
                answer(SetEvent(handle));
            else if (command == "reset")
                answer(ResetEvent(handle));
            else if (command == "close")
                answer(CloseHandle(handle));
            else
                std::cout << "unknown " << command << std::endl;
        }
    }
    return 0;
}
