#include "base/a/a.h"
