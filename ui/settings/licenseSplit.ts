// The licence notice shown in two parts: the component index first, the full licence texts on demand.

export const PART_TWO_MARKER = "PHẦN 2 — NỘI DUNG GIẤY PHÉP";
const SEPARATOR = "=".repeat(78);

export interface LicenseParts {
  partOne: string;
  partTwo: string;
}

/**
 * Cuts the notice before its part-two heading: at the last 78-"=" separator that begins before the marker
 * (when that is past the start), else at the marker itself. Without the marker the whole text is part one.
 */
export function splitLicenseText(text: string): LicenseParts {
  const marker = text.indexOf(PART_TWO_MARKER);
  if (marker < 0) return { partOne: text, partTwo: "" };
  const separator = text.lastIndexOf(SEPARATOR, marker);
  const cut = separator > 0 ? separator : marker;
  return { partOne: text.slice(0, cut), partTwo: text.slice(cut) };
}
