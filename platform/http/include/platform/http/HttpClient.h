#pragma once

// The HTTP client layer in one include: sessions, tasks, requests, responses, errors.
#include "platform/http/HttpError.h"
#include "platform/http/HttpHeaders.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpSession.h"
