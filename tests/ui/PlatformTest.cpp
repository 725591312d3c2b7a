// The platform layer's controls, error box and clipboard on Qt.
#include <gtest/gtest.h>

#include "Platform.h"
