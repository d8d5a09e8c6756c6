// The shell's own texts: placeholder screens and the notices' buttons.
export const SHELL_TEXTS_EN: Readonly<Record<string, string>> = {
  "shell.pending": "This screen is not available yet.",
  "toast.copyError": "Copy the error text",
};

export const SHELL_TEXTS_VI: Readonly<Record<string, string>> = {
  "shell.pending": "Màn hình này chưa dùng được.",
  "toast.copyError": "Chép nội dung lỗi",
};
