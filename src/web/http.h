// The request and response types of the pages, which the transport (http/)
// owns, under the names the pages use.
#pragma once

#include "http/message.h"

namespace sonarik::web {

using http::BasicCredentials;
using http::BodyReceiver;
using http::ChunkedBody;
using http::DecodeQueryComponent;
using http::EncodeQueryComponent;
using http::Form;
using http::FormPart;
using http::Headers;
using http::ParseBasicAuth;
using http::ParseBearerToken;
using http::ParseQuery;
using http::ReadForm;
using http::Request;
using http::Response;
using http::Values;

}  // namespace sonarik::web
