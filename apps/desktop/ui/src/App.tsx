import { recoveryRunner } from "./capture/recovery-runner";
import { useEffect } from "react";
import { AppShell } from "./components/AppShell";
import { StartupGate } from "./components/StartupGate";
import { member, useSettings } from "./data/settings";
import { NewSessionPage } from "./pages/NewSessionPage";
import { NotFoundPage } from "./pages/NotFoundPage";
import { PlaceholderPage } from "./pages/PlaceholderPage";
import { FloatingBarPage } from "./pages/FloatingBarPage";
import { FloatingBarFollower } from "./floating-bar/follower";
import { SessionListPage } from "./pages/SessionListPage";
import { SessionPage } from "./pages/SessionPage";
import { SearchPage } from "./pages/SearchPage";
import { OrganizationPage, PersonPage } from "./pages/PeoplePages";
import { SettingsPage } from "./pages/SettingsPage";
import { FolderPage } from "./pages/FolderPage";
import { MediaPauseFollower } from "./pages/settings/GeneralSystem";
import { TemplatesPage } from "./pages/TemplatesPage";
import { DetectFollower } from "./components/DetectFollower";
import { NoticesFollower } from "./notifications/NoticesFollower";
import { IconFollower } from "./icon/followers";
import { TermsFollower } from "./team/TermsFollower";
import { TeamFollower } from "./team/TeamFollower";
import { OnboardingPage } from "./onboarding/OnboardingPage";
import { OnboardingGate } from "./onboarding/redirect";
import { TrayFollower } from "./components/TrayFollower";
import { DictationFollower } from "./dictation/DictationFollower";
import { LockFollower } from "./lock/LockFollower";
import { LockGate } from "./lock/LockScreen";
import { ChangelogPage } from "./pages/ChangelogPage";
import { SyncConflictsPage } from "./pages/SyncConflictsPage";
import { MeetingActiveFollower, UpdatedFollower, UpdatePreferencesFollower } from "./updates/followers";
import { useRoute, type Route } from "./routes";
import { ChatPage } from "./chat/ChatPage";
import { applyTheme, themeChoice } from "./theme";
import { hideLiveCaptionOnce } from "./window-services";
import { captureController } from "./capture/controller";
import { startWindowRetention } from "./audio/retention";
import { startRecoveryScan } from "./capture/recovery-scan";
import { startKeptNotesResend } from "./notes/saver";
import { startSyncAtLaunch } from "./sync/window-setup";
import { AccountFollower } from "./account/AccountFollower";
import { LinksFollower } from "./links/LinksFollower";
import { InstructionPage } from "./account/InstructionPage";
import { CalendarPage } from "./calendar/CalendarPage";
import { CalendarFollower } from "./calendar/CalendarFollower";
import { TasksPage } from "./tasks/TasksPage";
import { GitHubIssuePage } from "./tasks/GitHubIssuePage";

/** Keeps the colour scheme on the `general.theme` setting. */
function ThemeFollower() {
  const [settings] = useSettings();
  const choice = settings.status === "ready" ? themeChoice(member(settings.document, "general", "theme")) : null;
  useEffect(() => {
    if (choice !== null) applyTheme(choice);
  }, [choice]);
  return null;
}

function MainWindow({ route }: { route: Route }) {
  useEffect(() => hideLiveCaptionOnce(), []);
  // The recording outlives the page it started on: the window follows it from its first load.
  useEffect(() => void captureController().attach(), []);
  // Live transcripts that fail are filled in from the recording's recovery audio.
  useEffect(() => void recoveryRunner(), []);
  // Inside the start-up gate: the database is ready. The recordings of deleted sessions past their
  // retention, and the expired voiceprint candidates, go now and every six hours.
  useEffect(() => startWindowRetention(), []);
  // Recovery audio that recent recordings left is offered once, in a notice of the window.
  useEffect(() => startRecoveryScan(), []);
  // What this tab typed into notes and the back end never acknowledged (it quit, say) is saved.
  useEffect(() => startKeptNotesResend(), []);
  // Encrypted sync comes up again at each start when it is set up and on: the back end keeps its key
  // rings in memory only.
  useEffect(() => startSyncAtLaunch(), []);
  switch (route.page) {
    case "settings":
      return (
        <AppShell section="settings">
          <SettingsPage tab={route.tab} />
        </AppShell>
      );
    case "chat":
      return (
        <AppShell section="chat">
          <ChatPage conversationId={route.conversationId} />
        </AppShell>
      );
    case "templates":
      return (
        <AppShell section="templates">
          <TemplatesPage />
        </AppShell>
      );
    case "calendar":
      return (
        <AppShell section="calendar">
          <CalendarPage />
        </AppShell>
      );
    case "tasks":
      return (
        <AppShell section="tasks">
          <TasksPage search={route.search} />
        </AppShell>
      );
    case "github-issue":
      return (
        <AppShell section="tasks">
          <GitHubIssuePage search={route.search} />
        </AppShell>
      );
    case "new":
      return (
        <AppShell section="sessions">
          <NewSessionPage record={route.record} calendarEventId={route.calendarEventId} />
        </AppShell>
      );
    case "search":
      return (
        <AppShell section="search">
          <SearchPage query={route.query} />
        </AppShell>
      );
    case "person":
      return (
        <AppShell section={null}>
          <PersonPage key={route.personId} personId={route.personId} />
        </AppShell>
      );
    case "organization":
      return (
        <AppShell section={null}>
          <OrganizationPage key={route.organizationId} organizationId={route.organizationId} />
        </AppShell>
      );
    case "folder":
      return (
        <AppShell section={null}>
          <FolderPage key={route.path} path={route.path} />
        </AppShell>
      );
    case "session":
      return (
        <AppShell section={null}>
          <SessionPage key={route.sessionId} sessionId={route.sessionId} />
        </AppShell>
      );
    case "changelog":
      return (
        <AppShell section={null}>
          <ChangelogPage previous={route.previous} current={route.current} />
        </AppShell>
      );
    case "sync-conflicts":
      return (
        <AppShell section={null}>
          <SyncConflictsPage />
        </AppShell>
      );
    case "instruction":
      return <InstructionPage type={route.type} url={route.url} />;
    case "onboarding":
      return <OnboardingPage />;
    default:
      return (
        <AppShell section="sessions">
          <SessionListPage tagId={route.page === "main" ? route.tag : null} />
        </AppShell>
      );
  }
}

export function App() {
  const route = useRoute();
  switch (route.page) {
    case "main":
    case "settings":
    case "templates":
    case "chat":
    case "calendar":
    case "tasks":
    case "github-issue":
    case "new":
    case "session":
    case "search":
    case "person":
    case "organization":
    case "folder":
    case "changelog":
    case "sync-conflicts":
    case "onboarding":
    case "instruction":
      return (
        <StartupGate>
          <ThemeFollower />
          <FloatingBarFollower />
          <MediaPauseFollower />
          <TrayFollower />
          <UpdatePreferencesFollower />
          <MeetingActiveFollower />
          <UpdatedFollower />
          <DetectFollower />
          <NoticesFollower />
          <IconFollower />
          <TermsFollower />
          <TeamFollower />
          <DictationFollower />
          <LockFollower asksOnShow />
          <AccountFollower />
          <CalendarFollower />
          <LockGate>
            <OnboardingGate>
              <MainWindow route={route} />
              {/* After the page: a launch link that ends the onboarding demo finds the onboarding listening. */}
              <LinksFollower />
            </OnboardingGate>
          </LockGate>
        </StartupGate>
      );
    case "note":
      return (
        <StartupGate>
          <ThemeFollower />
          <LockFollower asksOnShow={false} />
          <LockGate>
            <SessionPage key={route.noteId} sessionId={route.noteId} standalone />
          </LockGate>
        </StartupGate>
      );
    case "composer":
      return <PlaceholderPage title="Composer" />;
    case "floating-bar":
      return <FloatingBarPage />;
    case "not-found":
      return <NotFoundPage path={route.path} />;
  }
}
