// The main window driven as a user would: clicks, menu commands, keys.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "Unit1.h"
