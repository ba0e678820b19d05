#pragma once
// The whole component layer.
#include "platform/com/ComponentStream.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Creation.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Embedding.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Registry.h"
#include "platform/com/Server.h"
#include "platform/com/Text.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
