// Printer and ribbon detection at the first page of a job.
#include "rknt.h"

namespace rk::render {

bool detect_printer_and_ribbon(RenderDevice&, PrivateSettings&)
{
    // Asking the printer for its ribbon and model is not built yet: the job prints with the
    // settings it was given.
    return true;
}

} // namespace rk::render
