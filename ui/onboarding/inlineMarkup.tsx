// Bold and italic runs of the fixed policy texts; every other piece stays plain text.
import type { ReactNode } from "react";

const RUNS = /(\*\*[^*]+\*\*|\*[^*]+\*)/;

export function renderInlineMarkup(text: string): ReactNode[] {
  return text
    .split(RUNS)
    .filter((piece) => piece !== "")
    .map((piece, i) => {
      if (piece.length > 4 && piece.startsWith("**") && piece.endsWith("**"))
        return <strong key={i}>{piece.slice(2, -2)}</strong>;
      if (piece.length > 2 && piece.startsWith("*") && piece.endsWith("*"))
        return <em key={i}>{piece.slice(1, -1)}</em>;
      return piece;
    });
}
