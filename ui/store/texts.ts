// Texts of the Flow Store screens that the shared dictionaries do not hold yet.
export const STORE_TEXTS_EN: Readonly<Record<string, string>> = {
  "store.security.checkFailed":
    "The security check of this version could not run: {error}. Install it only if you trust its author.",
  "store.secConfirm.checkFailedTitle": "This update could not be checked",
};

export const STORE_TEXTS_VI: Readonly<Record<string, string>> = {
  "store.security.checkFailed": "Không kiểm tra bảo mật được bản này: {error}. Chỉ cài khi bạn tin người viết flow.",
  "store.secConfirm.checkFailedTitle": "Không kiểm tra được bản cập nhật này",
};
