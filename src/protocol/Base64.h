// The protocol unit in one include: the 6-bit text code, RFC 4648 Base64 (kept with the
// ciphers, whose token also uses it), frames, message layouts, the login body and the client's
// frame builders. Owns nothing. For callers that speak the whole protocol (client object, tools).
#pragma once

#include "crypto/StandardBase64.h"
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "protocol/Login.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"
#include "protocol/UpdateTypes.h"
