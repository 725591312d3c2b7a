// How the process hands freed memory back to the system.
#pragma once

namespace codavel
{

// Each large block (a conversion's texts run to tens of megabytes) is mapped on its own and
// given back as soon as it is freed. glibc would otherwise raise its threshold at the first
// such free and keep the next ones in its heap, where the texts of one conversion add up.
// Nothing to do on other C libraries, which hand large blocks back already.
void giveLargeBlocksBack();

} // namespace codavel
