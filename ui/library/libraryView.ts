// What the library screen and its preview receive from the shell.
import type { LibraryFilter } from "../shell/navigation";
import type { LibraryItem } from "../shell/records";

export interface LibraryPageProps {
  apiBaseUrl: string;
  /** The address of a listed file's content. */
  srcOf: (item: LibraryItem) => string;
  galleryItems: LibraryItem[];
  libraryFilter: LibraryFilter;
  selectedLibraryItem: LibraryItem | null;
  setLibraryFilter: (filter: LibraryFilter) => void;
  setSelectedLibraryPath: (path: string | null) => void;
  setIsLibraryModalOpen: (open: boolean) => void;
  openImageFolder: (path?: string | null) => void;
  refreshLibraryItems: () => void;
}

export interface LibraryPreviewProps {
  srcOf: (item: LibraryItem) => string;
  isLibraryModalOpen: boolean;
  selectedLibraryItem: LibraryItem | null;
  setIsLibraryModalOpen: (open: boolean) => void;
  openImageFolder: (path?: string | null) => void;
}
