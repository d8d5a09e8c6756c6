/*
 * Maps the account, configuration and feedback records to their JSON keys, with one static field
 * list for each record, built on first use.
 */
#include "types/account_records.hpp"

namespace corvane::json {

using namespace corvane;  // NOLINT: record names of this file

// The name is an optional member, while id and email are plain strings.
const RecordSpec<AccountProfile>& RecordTraits<AccountProfile>::spec() {
  using R = AccountProfile;
  static const RecordSpec<R> s("AccountProfile", {
                                                     field("id", &R::id),
                                                     field("email", &R::email),
                                                     field("name", &R::name),
                                                 });
  return s;
}

// There is no name field here, so code that needs one must take it from an AccountProfile.
const RecordSpec<AuthResponseBody>& RecordTraits<AuthResponseBody>::spec() {
  using R = AuthResponseBody;
  static const RecordSpec<R> s("AuthResponseBody", {field("id", &R::id), field("email", &R::email)});
  return s;
}

// The dsn is optional, so test it before use.
const RecordSpec<ConfigResponse>& RecordTraits<ConfigResponse>::spec() {
  using R = ConfigResponse;
  static const RecordSpec<R> s("ConfigResponse", {field("dsn", &R::dsn)});
  return s;
}

// The returned reference stays valid because the static lives until the program ends.
const RecordSpec<SubmitFeedbackResult>& RecordTraits<SubmitFeedbackResult>::spec() {
  using R = SubmitFeedbackResult;
  static const RecordSpec<R> s("SubmitFeedbackResult", {field("id", &R::id)});
  return s;
}

}  // namespace corvane::json
