import { describe, expect, test } from "vitest";
import { PART_TWO_MARKER, splitLicenseText } from "./licenseSplit";

const RULE = "=".repeat(78);

describe("splitting the licence notice", () => {
  const cases: Array<{ name: string; text: string; partOne: string; partTwo: string }> = [
    { name: "no marker: all of it is part one", text: "index\nMIT\n", partOne: "index\nMIT\n", partTwo: "" },
    {
      name: "a separator above the heading: cut at the separator",
      text: `index\n${RULE}\n${PART_TWO_MARKER}\n${RULE}\ntexts`,
      partOne: "index\n",
      partTwo: `${RULE}\n${PART_TWO_MARKER}\n${RULE}\ntexts`,
    },
    {
      name: "only the separator after the heading: cut at the marker",
      text: `index\n${PART_TWO_MARKER}\n${RULE}\ntexts`,
      partOne: "index\n",
      partTwo: `${PART_TWO_MARKER}\n${RULE}\ntexts`,
    },
    {
      name: "the separator at the very start: cut at the marker",
      text: `${RULE}\n${PART_TWO_MARKER}\ntexts`,
      partOne: `${RULE}\n`,
      partTwo: `${PART_TWO_MARKER}\ntexts`,
    },
    {
      name: "the last of several separators before the heading",
      text: `head\n${RULE}\nPART 1\n${RULE}\nindex\n${RULE}\n${PART_TWO_MARKER}`,
      partOne: `head\n${RULE}\nPART 1\n${RULE}\nindex\n`,
      partTwo: `${RULE}\n${PART_TWO_MARKER}`,
    },
    {
      name: "a 79-character rule leaves its first '=' in part one",
      text: `index\n=${RULE}\n${PART_TWO_MARKER}`,
      partOne: "index\n=",
      partTwo: `${RULE}\n${PART_TWO_MARKER}`,
    },
    {
      name: "a shorter rule is not a separator",
      text: `index\n${"=".repeat(77)}\n${PART_TWO_MARKER}`,
      partOne: `index\n${"=".repeat(77)}\n`,
      partTwo: PART_TWO_MARKER,
    },
    {
      name: "a hyphen instead of the em dash is no marker",
      text: `index\n${RULE}\nPHẦN 2 - NỘI DUNG GIẤY PHÉP`,
      partOne: `index\n${RULE}\nPHẦN 2 - NỘI DUNG GIẤY PHÉP`,
      partTwo: "",
    },
  ];
  test.each(cases)("$name", ({ text, partOne, partTwo }) => {
    expect(splitLicenseText(text)).toEqual({ partOne, partTwo });
  });
});
