// The program's entry: the text after the program's name is the client's argument.
#include "client.h"

#include <rkplatform/processthreadsapi.h>
#include <rkplatform/strings.h>

int main(int argc, char** argv)
{
    std::u16string argument;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            argument += u' ';
        argument += rk::platform::to_utf16(argv[i]);
    }
    int code = rk::notify::client::run(rk::platform::program_instance(), argument);
    // Message and registration threads may still run; they end with the process.
    ExitProcess(static_cast<UINT>(code));
}
