#include "Memory.h"

#include <cstdlib> // defines __GLIBC__ on glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace codavel
{

void giveLargeBlocksBack()
{
#ifdef __GLIBC__
    // glibc's own starting threshold, now fixed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace codavel
