#include "kit_core/decoder.h"
