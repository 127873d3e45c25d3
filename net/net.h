// The networking core: the public headers in one.
#pragma once

#include "net/callback.h"
#include "net/codec/encoding.h"
#include "net/errors.h"
#include "net/events.h"
#include "net/host.h"
#include "net/layer.h"
#include "net/netall.h"
#include "net/netsimple.h"
#include "net/options.h"
#include "net/peer_hooks.h"
#include "net/registry.h"
#include "net/startup.h"
#include "net/trace.h"
#include "net/types.h"
