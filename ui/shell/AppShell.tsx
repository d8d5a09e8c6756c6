// The window's one root component: sidebar, workspace with the current screen, and the overlays.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { LibraryPreview } from "../library/LibraryPreview";
import { libraryApiBase, librarySrc } from "../library/libraryModel";
import {
  chooseOutputDir,
  handleSetAutoStart,
  handleSetGlobalHeadless,
  handleSetProfilesBaseDir,
  resetOutputDir,
} from "../profiles/profilesController";
import type { LibraryItem } from "./records";
import { ProfileDialogs } from "../profiles/ProfileDialogs";
import { RunnerPage, type RerunRequest } from "../flows/RunnerPage";
import type { FlowJson } from "../runner/runnerStore";
import { convertFileSrc, subscribe } from "./bridge";
import { commands } from "./commands";
import { BrandMark } from "./BrandMark";
import { useExecutionStream } from "./executionStream";
import { useT } from "./i18n/locale";
import {
  badgeText,
  galleryItems,
  libraryCounters,
  selectedLibraryItem,
  NAV_ITEMS,
  PAGE_TITLES,
  queueCounts,
  type NavItem,
  type PagedScreen,
} from "./navigation";
import type { QueueSnapshot } from "./records";
import { useShellStore } from "./shellState";
import {
  autoCoverFromRun,
  checkWorkerStatus,
  openImageFolder,
  loadFlowFiles,
  loadRestApiInfo,
  openFlowFromApi,
  OPEN_BROWSERS_INTERVAL_MS,
  refreshLibraryItems,
  refreshOpenBrowsers,
  startShellLoads,
  syncActiveProfile,
} from "./startup";
import { ToastStack } from "./ToastStack";
import { lazyView } from "./lazyView";
import { refreshStoreCatalog } from "../store/catalogStore";
import { listedFlowCount } from "../flows/catalogModel";
import { checkFlowUpdates, useFlowUpdateSchedule, useFlowUpdatesStore } from "../store/flowUpdates";
import { onSignedIn, openSignIn } from "../account/signIn";
import { SignInModal } from "../account/SignInModal";
import { FeedbackButton, FeedbackDialog } from "../feedback/FeedbackDialog";
import { AppUpdater } from "../update/UpdateDialog";
import { PolicyReconsentModal } from "../onboarding/PolicyReconsentModal";
import { OnboardingWizard } from "../onboarding/OnboardingWizard";
import { loadProfiles } from "../profiles/profilesController";

/** The wizard is finished: the runner screen with a fresh profile list. */
function onboardingDone() {
  useShellStore.getState().selectNav("runner");
  void loadProfiles();
}

// Screens other than the first load the first time they are opened.
const SettingsPage = lazyView(() => import("../settings/SettingsPage"), "SettingsPage");
const LibraryPage = lazyView(() => import("../library/LibraryPage"), "LibraryPage");
const ProfilesPage = lazyView(() => import("../profiles/ProfilesPage"), "ProfilesPage");
const ProxiesPage = lazyView(() => import("../profiles/ProxiesPage"), "ProxiesPage");
const StorePage = lazyView(() => import("../store/StorePage"), "StorePage");
const AccountPage = lazyView(() => import("../account/AccountPage"), "AccountPage");
const ApiPage = lazyView(() => import("../api/ApiPage"), "ApiPage");
const RunsPage = lazyView(() => import("../runs/RunsPage"), "RunsPage");
const DashboardPage = lazyView(() => import("../runs/DashboardPage"), "DashboardPage");

const WORKER_STATUS_UNKNOWN = "Worker status unknown — click to check";

function NavEntry({ item, count }: { item: NavItem; count: number }) {
  const t = useT();
  const active = useShellStore((s) => s.activeNav === item.key);
  const selectNav = useShellStore((s) => s.selectNav);
  const label = t(item.labelKey);
  const badge = badgeText(count);
  return (
    <button
      type="button"
      className={`nav-btn${active ? " active" : ""}`}
      title={label}
      data-nav={item.key}
      aria-current={active ? "page" : undefined}
      onClick={() => selectNav(item.key)}
    >
      <span className="nav-icon-wrap">
        <span className="material-symbols-outlined">{item.icon}</span>
        {badge ? <span className="nav-badge">{badge}</span> : null}
      </span>
      <span className="nav-label">{label}</span>
      <span className="nav-tip" aria-hidden="true">
        {label}
      </span>
    </button>
  );
}

function Sidebar() {
  const status = useShellStore((s) => s.status);
  const running = useShellStore((s) => queueCounts(s.queueSnapshot).running);
  const storeUpdates = useFlowUpdatesStore((s) => s.updates.length);
  const countOf = (item: NavItem) => (item.key === "execution" ? running : item.key === "store" ? storeUpdates : 0);
  return (
    <aside className="sidebar">
      <div className="brand-wrap">
        <button
          type="button"
          className="brand-btn"
          title={status ? status.message : WORKER_STATUS_UNKNOWN}
          onClick={() => void checkWorkerStatus()}
        >
          <span className="brand">
            <BrandMark size={36} />
          </span>
        </button>
        <span className="brand-name">Zodedaz</span>
      </div>
      <nav className="side-nav">
        {NAV_ITEMS.filter((i) => !i.atBottom).map((i) => (
          <NavEntry key={i.key} item={i} count={countOf(i)} />
        ))}
      </nav>
      <nav className="side-nav-bottom">
        {NAV_ITEMS.filter((i) => i.atBottom).map((i) => (
          <NavEntry key={i.key} item={i} count={countOf(i)} />
        ))}
      </nav>
    </aside>
  );
}

function LibraryCounters() {
  const items = useShellStore((s) => s.libraryItems);
  const c = libraryCounters(items);
  return (
    <div className="header-counters">
      <span className="header-counter">
        <b>{c.all}</b> file
      </span>
      <span className="header-counter">
        <b>{c.images}</b> ảnh
      </span>
      <span className="header-counter">
        <b>{c.videos}</b> video
      </span>
    </div>
  );
}

// Screens built by later work mount here; until then they say so in a line.
function PendingScreen({ screen }: { screen: string }) {
  const t = useT();
  return (
    <div className="screen-pending" data-screen={screen}>
      <p className="screen-pending-note">{t("shell.pending")}</p>
    </div>
  );
}

/** The Workflows screen with the shell's hand-overs and counts. */
function RunnerScreen() {
  const flowJson = useShellStore((s) => s.runnerFlowJson) as FlowJson | null;
  const pendingRerun = useShellStore((s) => s.pendingRerun) as RerunRequest | null;
  const pendingOpenFlowId = useShellStore((s) => s.pendingOpenFlowId);
  const running = useShellStore((s) => queueCounts(s.queueSnapshot).running);
  const failed = useShellStore((s) => queueCounts(s.queueSnapshot).failed);
  const profileCount = useShellStore((s) => s.profiles.length);
  const shell = useShellStore.getState();
  return (
    <RunnerPage
      flowJson={flowJson}
      runningCount={running}
      failedCount={failed}
      profileCount={profileCount}
      onOpenExecutions={shell.openExecutionsFromRunner}
      pendingRerun={pendingRerun}
      onRerunConsumed={() => useShellStore.getState().patch({ pendingRerun: null })}
      pendingOpenFlowId={pendingOpenFlowId}
      onOpenFlowConsumed={() => useShellStore.getState().patch({ pendingOpenFlowId: null })}
      onOpenAgentSettings={() => useShellStore.getState().selectNav("api")}
    />
  );
}

/** The library's address base and the address of each listed file. */
function useLibraryAddresses(): { apiBaseUrl: string; srcOf: (item: LibraryItem) => string } {
  const info = useShellStore((s) => s.restApiInfo);
  const apiBaseUrl = libraryApiBase(info);
  const serving = !!info?.running;
  const [mediaToken, setMediaToken] = useState("");
  useEffect(() => {
    let live = true;
    commands
      .getLibraryMediaToken()
      .then((token) => live && typeof token === "string" && setMediaToken(token))
      .catch(() => undefined); // without it the files come through the asset protocol
    return () => {
      live = false;
    };
  }, []);
  return { apiBaseUrl, srcOf: (item) => librarySrc(item, apiBaseUrl, serving, convertFileSrc, mediaToken) };
}

/** The library's selection as the shell derives it from the list, the filter and the selected path. */
function useLibrarySelection() {
  const items = useShellStore((s) => s.libraryItems);
  const filter = useShellStore((s) => s.libraryFilter);
  const selectedPath = useShellStore((s) => s.selectedLibraryPath);
  const gallery = useMemo(() => galleryItems(items, filter), [items, filter]);
  return { gallery, filter, selected: selectedLibraryItem(gallery, selectedPath) };
}

const setLibraryModalOpen = (open: boolean) => useShellStore.getState().patch({ isLibraryModalOpen: open });

function LibraryScreen() {
  const { apiBaseUrl, srcOf } = useLibraryAddresses();
  const { gallery, filter, selected } = useLibrarySelection();
  return (
    <LibraryPage
      apiBaseUrl={apiBaseUrl}
      srcOf={srcOf}
      galleryItems={gallery}
      libraryFilter={filter}
      selectedLibraryItem={selected}
      setLibraryFilter={(f) => useShellStore.getState().patch({ libraryFilter: f })}
      setSelectedLibraryPath={(path) => useShellStore.getState().patch({ selectedLibraryPath: path })}
      setIsLibraryModalOpen={setLibraryModalOpen}
      openImageFolder={(path) => void openImageFolder(path)}
      refreshLibraryItems={() => void refreshLibraryItems()}
    />
  );
}

function LibraryPreviewHost() {
  const { srcOf } = useLibraryAddresses();
  const { selected } = useLibrarySelection();
  const open = useShellStore((s) => s.isLibraryModalOpen);
  return (
    <LibraryPreview
      srcOf={srcOf}
      isLibraryModalOpen={open}
      selectedLibraryItem={selected}
      setIsLibraryModalOpen={setLibraryModalOpen}
      openImageFolder={(path) => void openImageFolder(path)}
    />
  );
}

function SettingsScreen() {
  const profileSettings = useShellStore((s) => s.profileSettings);
  const profilesBaseDir = useShellStore((s) => s.profilesBaseDir);
  const globalHeadless = useShellStore((s) => s.globalHeadless);
  const autoStartEnabled = useShellStore((s) => s.autoStartEnabled);
  return (
    <SettingsPage
      profileSettings={profileSettings}
      profilesBaseDir={profilesBaseDir}
      globalHeadless={globalHeadless}
      autoStartEnabled={autoStartEnabled}
      chooseOutputDir={() => void chooseOutputDir()}
      resetOutputDir={() => void resetOutputDir()}
      openImageFolder={(path) => void openImageFolder(path)}
      handleSetProfilesBaseDir={() => void handleSetProfilesBaseDir()}
      handleSetGlobalHeadless={(h) => void handleSetGlobalHeadless(h)}
      handleSetAutoStart={(e) => void handleSetAutoStart(e)}
    />
  );
}

/** The API screen with the shell's API state and hand-overs. */
function ApiScreen() {
  const restApiInfo = useShellStore((s) => s.restApiInfo);
  const profiles = useShellStore((s) => s.profiles);
  return (
    <ApiPage
      restApiInfo={restApiInfo}
      loadRestApiInfo={loadRestApiInfo}
      profiles={profiles}
      onOpenFlow={(id) => void openFlowFromApi(id)}
    />
  );
}

/** The Overview with the shell's counts and hand-overs. Its workflow figure is the number of flows the Workflows
 * screen lists, read again each time the Overview opens, so flows added or removed since start count. */
function DashboardScreen() {
  const flowCount = useShellStore((s) => listedFlowCount(s.flowFiles));
  useEffect(() => void loadFlowFiles(), []);
  const profileCount = useShellStore((s) => s.profiles.length);
  const shell = useShellStore.getState();
  return (
    <DashboardPage
      flowCount={flowCount}
      profileCount={profileCount}
      onOpenExecutions={shell.openExecutionsFromDashboard}
      onOpenWorkflows={() => useShellStore.getState().selectNav("runner")}
    />
  );
}

/** The Runs screen, opened fresh with the shell's flow and run hand-over. */
function RunsScreen() {
  const initialFlowId = useShellStore((s) => s.initialFlowId);
  const initialRunId = useShellStore((s) => s.initialRunId);
  const shell = useShellStore.getState();
  return (
    <RunsPage
      initialFlowId={initialFlowId}
      initialRunId={initialRunId}
      onRerun={shell.rerunFromRuns}
      onOpenFlow={shell.openFlowFromRuns}
    />
  );
}

function Workspace() {
  const t = useT();
  const activeNav = useShellStore((s) => s.activeNav);
  const runsScreenKey = useShellStore((s) => s.runsScreenKey);
  const header =
    activeNav === "runner" ? null : (
      <header className="workspace-header">
        <div>
          <h1>{t(PAGE_TITLES[activeNav as PagedScreen].titleKey)}</h1>
          <p>{t(PAGE_TITLES[activeNav as PagedScreen].subtitleKey)}</p>
        </div>
        {activeNav === "library" ? <LibraryCounters /> : null}
      </header>
    );

  let body: ReactNode;
  switch (activeNav) {
    case "dashboard":
      body = <DashboardScreen />;
      break;
    case "runner":
      body = (
        <div className="runner-host">
          <RunnerScreen />
        </div>
      );
      break;
    case "library":
      body = (
        <div className="content-layout library-layout">
          <section className="right-column full">
            <LibraryScreen />
          </section>
        </div>
      );
      break;
    default: {
      const screen =
        activeNav === "settings" ? (
          <SettingsScreen />
        ) : activeNav === "account" ? (
          <section className="content-card">
            <AccountPage />
          </section>
        ) : activeNav === "profiles" ? (
          <ProfilesPage />
        ) : activeNav === "proxies" ? (
          <ProxiesPage />
        ) : activeNav === "api" ? (
          <ApiScreen />
        ) : activeNav === "store" ? (
          <StorePage />
        ) : activeNav === "execution" ? (
          <RunsScreen key={runsScreenKey} />
        ) : (
          <PendingScreen screen={activeNav} />
        );
      body = (
        <div className={`content-layout library-layout${activeNav === "execution" ? " execution-layout" : ""}`}>
          <section className="left-column full-width">{screen}</section>
        </div>
      );
    }
  }
  return (
    <section className="workspace">
      {header}
      {body}
    </section>
  );
}

/** Start-up loads, subscriptions, timers and the run-notification stream, for the shell's whole life. */
function useShellBackground() {
  useEffect(() => {
    startShellLoads();
    const endQueue = subscribe<QueueSnapshot>("queue-state-changed", (e) => {
      if (e.payload && typeof e.payload === "object") useShellStore.getState().patch({ queueSnapshot: e.payload });
    });
    void refreshOpenBrowsers();
    const browsersTimer = setInterval(() => void refreshOpenBrowsers(), OPEN_BROWSERS_INTERVAL_MS);
    const endActiveSync = useShellStore.subscribe((s, prev) => {
      if (s.activeProfileId !== prev.activeProfileId) syncActiveProfile(s.activeProfileId);
    });
    // Store catalogue, pending updates and sign-in requests of the back end.
    refreshStoreCatalog().catch((e) => console.warn("store refresh (silent) failed", e));
    const afterSignIn = () => {
      refreshStoreCatalog().catch((e) => console.warn("store refresh after login failed", e));
      void checkFlowUpdates();
    };
    const endLoginComplete = subscribe("zodedaz-login-complete", afterSignIn);
    // An e-mail sign-in or registration emits no back-end event: the dialog's completion reloads the same.
    const endSignedIn = onSignedIn(afterSignIn);
    const endOpenLogin = subscribe("zodedaz-open-login", () => openSignIn());
    return () => {
      endLoginComplete();
      endSignedIn();
      endOpenLogin();
      endQueue();
      clearInterval(browsersTimer);
      endActiveSync();
    };
  }, []);

  useFlowUpdateSchedule();

  useExecutionStream((event) => {
    if (event.type !== "run_finished") return;
    void refreshLibraryItems();
    if (event.status === "done" && event.flow_id && event.run_id) void autoCoverFromRun(event.flow_id, event.run_id);
  });
}

export function AppShell() {
  useShellBackground();
  return (
    <main className="corvane-shell">
      <Sidebar />
      <Workspace />
      <ProfileDialogs />
      <LibraryPreviewHost />
      <OnboardingWizard onDone={onboardingDone} />
      <PolicyReconsentModal />
      <FeedbackButton />
      <FeedbackDialog />
      <SignInModal />
      <AppUpdater />
      <ToastStack />
    </main>
  );
}
