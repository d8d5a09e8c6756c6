// The General tab's first group, the version and its update check, belongs to the self-updater's front end.
// It sets this slot to its component; while it is unset the group is not shown.
import type { ComponentType } from "react";
import { VersionGroup } from "../update/VersionGroup";

export const VersionGroupSlot: ComponentType | null = VersionGroup;
