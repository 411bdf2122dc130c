#include "base/b/b.h"
