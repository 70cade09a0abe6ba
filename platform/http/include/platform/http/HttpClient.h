#pragma once

// The HTTP client layer in one include: sessions, tasks, requests, responses, errors.
#include "platform/HttpError.h"
#include "platform/HttpHeaders.h"
#include "platform/HttpRequest.h"
#include "platform/HttpSession.h"
