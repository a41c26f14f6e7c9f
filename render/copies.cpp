// Further copies of a card, printed from the panel images the printer still holds.
#include "rknt.h"

namespace rk::render {

void write_further_copies(CardJob&, JobEnvironment&, CopyRows)
{
    // Further copies are not built yet: a job prints each of its cards once.
}

} // namespace rk::render
