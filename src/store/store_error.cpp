/*
 * Turns a StoreError into the Vietnamese text shown to the user, chosen by kind; the detail is
 * added only where it carries a flow name or a cause, and stands alone for the kind `other`.
 */
#include "store/store_error.hpp"

namespace corvane {

std::string fmt_store_error(const StoreError& error) {
  switch (error.kind) {
    case StoreError::Kind::not_logged_in:
      return kNotLoggedInText;
    case StoreError::Kind::not_found:
      return "Không tìm thấy flow trên kho.";
    case StoreError::Kind::name_conflict:
      return "Đã có flow tên `" + error.detail + "` trên máy. Đổi tên hoặc xoá flow cũ rồi cài lại.";
    case StoreError::Kind::locally_modified:
      return "Flow này đã được sửa trên máy. Cập nhật sẽ ghi đè toàn bộ thay đổi.";
    case StoreError::Kind::worker_rejected:
      return "Worker từ chối lưu flow: " + error.detail;
    case StoreError::Kind::flow_running:
      return "Flow đang chạy, đợi lượt chạy xong rồi cập nhật sau.";
    case StoreError::Kind::network:
      return "Lỗi mạng: " + error.detail;
    case StoreError::Kind::other:
      return error.detail;
  }
  // Reached only if kind holds a value outside the enumerators. The switch has no default label,
  // so a compiler can warn when a new kind lacks its case.
  return error.detail;
}

}  // namespace corvane
