#pragma once
// The tests' signing keys are shared with the tests of the release manifest.

#include "support/signing_key.h"
