#pragma once
// The open routes that describe the API: the health answer, the documentation page and the status record.

#include <string_view>

#include "rest_api/http_types.hpp"

namespace corvane {

struct RestContext;

// The documentation page: loads the pinned API-reference viewer (with its integrity hash), which reads
// "/api/openapi.json" from the same server.
extern const std::string_view kDocsPage;

// 200 with the page as text/html; charset=utf-8, no other header.
HttpResponse docs_page_response(std::string_view page);

// GET /api/v1/health: always 200 {"message":"Corvane REST API is healthy","ok":true}.
HttpResponse rest_get_health(const RestContext& context, const HttpRequest& request);
// GET /api/docs.
HttpResponse rest_docs_page(const RestContext& context, const HttpRequest& request);
// GET /api/docs.json: the status record without the key; broken locks read as no public URL and switched off.
HttpResponse rest_docs_catalogue(const RestContext& context, const HttpRequest& request);
// GET /api/openapi.json: the description document for the base the caller used (Host, x-forwarded-proto), else
// the public URL, else the bound address; key-checked operations marked when a non-empty key is set.
HttpResponse rest_openapi_document(const RestContext& context, const HttpRequest& request);

}  // namespace corvane
