// Generated from the host's command and event descriptors. Do not edit by hand.
import { invoke, typedEvent, Channel } from "./bridge";

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

export type EmbeddedCliState = "installed" | "missing" | "conflict" | "unsupported" | "resource_missing";

export type EmbeddedCliStatus = {
  supported: boolean;
  commandName: string;
  installPath: string;
  state: EmbeddedCliState;
  details: string | null;
};

export type SkillAgent = "claude_code" | "codex" | "cursor" | "opencode";

export type SkillAgentStatus = {
  agent: SkillAgent;
  displayName: string;
  detected: boolean;
  installed: boolean;
  skillPath: string;
};

export type DialogFilter = {
  name: string;
  extensions: string[];
};

export type OpenDialogOptions = {
  title?: string | null;
  directory?: boolean | null;
  filters?: DialogFilter[] | null;
  defaultPath?: string | null;
};

export type SaveDialogOptions = {
  title?: string | null;
  defaultPath?: string | null;
  filters?: DialogFilter[] | null;
};

/** A console level. */
export type Level = "TRACE" | "DEBUG" | "INFO" | "WARN" | "ERROR";

export type AnalyticsPayload = {
  event: string;
  groups?: Record<string, string> | null;
  [property: string]: unknown;
};

export type AnalyticsGroup = {
  type: string;
  key: string;
  properties?: Record<string, unknown>;
};

export type PropertiesPayload = {
  set?: Record<string, unknown>;
  set_once?: Record<string, unknown>;
  email?: string | null;
  user_id?: string | null;
  group?: AnalyticsGroup | null;
};

export type ExecuteProxyResult = {
  rows: unknown[];
};

export type TransactionStatement = {
  sql: string;
  params: unknown[];
  expectedRowsAffected?: number | null;
};

export type SessionIngestApplyResult = "applied" | "already_applied" | "rejected";

export type StartupPhase = "preparing_database" | "migrating_database" | "importing_legacy_data" | "configuring_rezavoviv" | "ready" | "failed";

export type LibraryProblemKind = "damaged" | "disk_full" | "newer_version" | "read_only_disk" | "other_owner" | "found_empty" | "cannot_write";

export type LibraryProblem = {
  kind: LibraryProblemKind;
  path: string;
  file?: string;
  reason?: string;
};

export type StartupStatus = {
  phase: StartupPhase;
  migrationCurrent: number | null;
  migrationTotal: number | null;
  problem: LibraryProblem | null;
  libraryChecked: boolean;
  notices: string[];
};

/** {kind: "reactive", data: {targets: DependencyTarget[]}} | {kind: "non_reactive", data: {reason: string}}; DependencyTarget is {kind: "table" | "virtual_table", data: string} */
export type DependencyAnalysis = unknown;

export type SubscriptionRegistration = {
  id: string;
  analysis: DependencyAnalysis;
};

export type StorageMigrationState = {
  phase: string;
  latestRunId: string;
  parityVerified: boolean;
  cutoverAt: string | null;
  rollbackUntil: string | null;
  lastError: string;
  updatedAt: string;
};

export type LegacyImportRun = {
  id: string;
  importerVersion: number;
  sourceRoot: string;
  dryRun: boolean;
  status: string;
  discoveredCount: number;
  importedCount: number;
  matchedCount: number;
  skippedCount: number;
  conflictCount: number;
  errorCount: number;
  startedAt: string;
  completedAt: string | null;
  error: string;
};

export type LegacyImportItemReport = {
  sourcePath: string;
  sourceKind: string;
  sourceSha256: string;
  status: string;
  discoveredCount: number;
  importedCount: number;
  matchedCount: number;
  skippedCount: number;
  conflictCount: number;
  error: string;
};

export type LegacyImportTargetReport = {
  sourcePath: string;
  tableName: string;
  targetId: string;
  status: string;
  error: string;
};

export type LegacyImportReport = {
  state: StorageMigrationState;
  latestRun: LegacyImportRun | null;
  items: LegacyImportItemReport[];
  targets: LegacyImportTargetReport[];
};

export type LegacyCleanupStatus = {
  migrationReady: boolean;
  migrationVerified: boolean;
  available: boolean;
  alreadyCleaned: boolean;
  fileCount: number;
  totalBytes: number;
  sourceRoot: string;
  blockingReason: string | null;
};

export type LegacyCleanupResult = {
  deletedFileCount: number;
  deletedBytes: number;
};

export type ListMeetingsInput = {
  query: string | null;
  series_id: string | null;
  limit: number | null;
  offset: number | null;
};

export type MeetingListItem = {
  id: string;
  title: string;
  kind: string;
  status: string;
  created_at: string;
  updated_at: string;
  started_at: string;
  ended_at: string;
  series_id: string;
};

export type Pagination = {
  offset: number;
  limit: number;
  returned: number;
  total: number | null;
  next_offset: number | null;
};

export type MeetingPage = {
  meetings: MeetingListItem[];
  pagination: Pagination;
};

export type GetMeetingInput = {
  meeting_id: string;
};

export type MeetingDocument = {
  id: string;
  kind: string;
  template_id: string;
  title: string;
  markdown: string;
  sort_order: number;
  created_at: string;
  updated_at: string;
};

export type MeetingParticipant = {
  human_id: string;
  display_name: string;
  email: string;
  role: string;
  job_title: string;
  organization_id: string;
  organization_name: string;
};

export type ActionItem = {
  id: string;
  assignee_human_id: string;
  status: string;
  text: string;
  due_at: string;
  completed_at: string | null;
};

export type Meeting = {
  id: string;
  title: string;
  kind: string;
  status: string;
  created_at: string;
  updated_at: string;
  started_at: string;
  ended_at: string;
  timezone: string;
  language: string;
  series_id: string;
  note: MeetingDocument | null;
  summaries: MeetingDocument[];
  participants: MeetingParticipant[];
  action_items: ActionItem[];
};

export type GetMeetingTranscriptInput = {
  meeting_id: string;
  offset: number | null;
  limit: number | null;
};

export type TranscriptPage = {
  meeting_id: string;
  text: string;
  words: unknown[];
  pagination: Pagination;
};

export type GetRecurringMeetingHistoryInput = {
  meeting_id: string;
  limit: number | null;
  offset: number | null;
};

export type E2eeIdentityStatus = {
  configured: boolean;
  keyId: string | null;
  memberPublicKey: string | null;
};

export type E2eeRecoveryKeyIdentity = {
  keyId: string;
};

export type E2eeDeviceIdentity = {
  publicKey: string;
};

export type E2eeDeviceEnrollmentPackage = {
  ephemeralPublicKey: string;
  nonce: string;
  ciphertext: string;
};

export type WorkspaceKeyShare = {
  updated: boolean;
  changed: string[];
  unconfirmed: string[];
};

export type RelaySetup = {
  address: string;
  tokenStored: boolean;
};

export type RelayReply = {
  status: number;
  body: string;
};

export type RezavovivE2eeWitness = {
  endpoint: string;
  accessToken: string;
};

export type RezavovivWorkspaceProjectionEntry = {
  id: string;
  ownerUserId: string;
  kind: string;
  name: string;
  membershipId: string;
  role: string;
  membershipCreatedAt: string;
  membershipUpdatedAt: string;
  createdAt: string;
  updatedAt: string;
};

export type RezavovivWorkspaceProjection = {
  accountUserId: string;
  personalWorkspaceId: string;
  workspaces: RezavovivWorkspaceProjectionEntry[];
};

export type RezavovivWorkspaceKeyGrant = {
  workspaceId: string;
  keyId: string;
  ephemeralPublicKey: string;
  nonce: string;
  ciphertext: string;
  isActive: boolean;
};

export type RezavovivTokenConfigurationResult = "configured" | "account_mismatch";

export type ReplicaConfigurationPhase = "claiming" | "sealing" | "publishing" | "hydrating";

export type ReplicaConfigurationProgress = {
  phase: ReplicaConfigurationPhase;
  rowsClaimed: number;
  rowsSealed: number;
  recordsSealed: number;
  witnessRecordsPublished: number;
  witnessRecordsToPublish: number;
  hydrationPages: number;
};

export type ListFoundationModelsRequest = {
  byProvider: string | null;
  byCustomizationType: string | null;
  byOutputModality: string | null;
  byInferenceType: string | null;
};

export type FoundationModelSummary = {
  modelId: string | null;
  modelName: string | null;
  providerName: string | null;
  inputModalities: string[] | null;
  outputModalities: string[] | null;
  responseStreamingSupported: boolean | null;
  customizationsSupported: string[] | null;
  inferenceTypesSupported: string[] | null;
  modelArn: string | null;
};

export type ListFoundationModelsResponse = {
  modelSummaries: FoundationModelSummary[];
};

export type CalendarProviderType = "apple" | "google" | "outlook";

export type ProviderConnectionIds = {
  provider: CalendarProviderType;
  connection_ids: string[];
};

export type CalendarListItem = {
  provider: CalendarProviderType;
  id: string;
  title: string;
  source: string | null;
  color: string | null;
  is_primary: boolean | null;
  can_edit: boolean | null;
  raw: string;
};

export type EventFilter = {
  from: string;
  to: string;
  calendar_tracking_id: string;
};

export type EventStatus = "confirmed" | "tentative" | "cancelled";

export type EventPerson = {
  name: string | null;
  email: string | null;
  is_current_user: boolean;
};

export type AttendeeStatus = "pending" | "accepted" | "tentative" | "declined";

export type AttendeeRole = "chair" | "required" | "optional" | "nonparticipant";

export type EventAttendee = {
  name: string | null;
  email: string | null;
  is_current_user: boolean;
  status: AttendeeStatus;
  role: AttendeeRole;
};

export type CalendarEvent = {
  provider: CalendarProviderType;
  id: string;
  legacy_ids: string[];
  calendar_id: string;
  external_id: string;
  title: string;
  description: string | null;
  location: string | null;
  url: string | null;
  meeting_link: string | null;
  started_at: string;
  ended_at: string;
  timezone: string | null;
  is_all_day: boolean;
  status: EventStatus;
  organizer: EventPerson | null;
  attendees: EventAttendee[];
  has_recurrence_rules: boolean;
  recurring_event_id: string | null;
  raw: string;
};

export type CreateEventInput = {
  calendar_tracking_id: string;
  title: string;
  started_at: string;
  ended_at: string;
  is_all_day: boolean | null;
  location: string | null;
  notes: string | null;
  url: string | null;
};

export type CalendarType = "Local" | "CalDav" | "Exchange" | "Subscription" | "Birthday";

export type CalendarColor = {
  red: number;
  green: number;
  blue: number;
  alpha: number;
};

export type CalendarSourceType = "Local" | "Exchange" | "CalDav" | "MobileMe" | "Subscribed" | "Birthdays";

export type CalendarSource = {
  identifier: string;
  title: string;
  source_type: CalendarSourceType;
};

export type ReminderList = {
  id: string;
  title: string;
  calendar_type: CalendarType;
  color: CalendarColor | null;
  allows_content_modifications: boolean;
  is_default: boolean;
  source: CalendarSource;
};

export type ReminderFilterRange = {
  from: string | null;
  to: string | null;
};

export type ReminderFilterKind = { All: null } | { Incomplete: ReminderFilterRange } | { Completed: ReminderFilterRange };

export type ReminderFilter = {
  kind: ReminderFilterKind;
  list_ids: string[] | null;
};

export type ReminderListRef = {
  id: string;
  title: string;
};

export type ReminderPriority = "None" | "High" | "Medium" | "Low";

export type DateComponents = {
  date: string | null;
  time: string | null;
  time_zone: string | null;
};

export type AlarmProximity = "None" | "Enter" | "Leave";

export type AlarmType = "Display" | "Audio" | "Procedure" | "Email";

export type GeoLocation = {
  latitude: number;
  longitude: number;
};

export type StructuredLocation = {
  title: string;
  geo: GeoLocation | null;
  radius: number | null;
};

export type Alarm = {
  absolute_date: string | null;
  relative_offset: number | null;
  proximity: AlarmProximity | null;
  alarm_type: AlarmType | null;
  email_address: string | null;
  sound_name: string | null;
  url: string | null;
  structured_location: StructuredLocation | null;
};

export type RecurrenceFrequency = "Daily" | "Weekly" | "Monthly" | "Yearly";

export type Weekday = "Sunday" | "Monday" | "Tuesday" | "Wednesday" | "Thursday" | "Friday" | "Saturday";

export type RecurrenceDayOfWeek = {
  weekday: Weekday;
  week_number: number | null;
};

export type RecurrenceEnd = { Count: number } | { Until: string };

export type RecurrenceRule = {
  frequency: RecurrenceFrequency;
  interval: number;
  days_of_week: RecurrenceDayOfWeek[];
  days_of_month: number[];
  months_of_year: number[];
  weeks_of_year: number[];
  days_of_year: number[];
  set_positions: number[];
  first_day_of_week: Weekday | null;
  end: RecurrenceEnd | null;
};

export type Reminder = {
  calendar_item_identifier: string;
  external_identifier: string;
  list: ReminderListRef;
  title: string;
  notes: string | null;
  url: string | null;
  priority: ReminderPriority;
  is_completed: boolean;
  completion_date: string | null;
  start_date_components: DateComponents | null;
  due_date_components: DateComponents | null;
  creation_date: string | null;
  last_modified_date: string | null;
  has_alarms: boolean;
  has_recurrence_rules: boolean;
  alarms: Alarm[];
  recurrence_rules: RecurrenceRule[];
};

export type CollectionRef = {
  id: string;
  /**  Display name. GitHub: "owner/repo", Linear: team name. */
  name: string;
  /**  Short identifier. GitHub: "owner/repo", Linear: team key (e.g., "ENG"). */
  key: string | null;
  url: string | null;
};

export type CollectionPage = {
  items: CollectionRef[];
  next_cursor: string | null;
};

export type TicketProviderType = "github" | "linear";

export type TicketKind = "issue" | "pull_request";

export type TicketState = "backlog" | "open" | "in_progress" | "done" | "closed";

export type TicketPriority = "urgent" | "high" | "medium" | "low" | "none";

export type PersonRef = {
  id: string | null;
  name: string | null;
  email: string | null;
  avatar_url: string | null;
};

export type LabelRef = {
  id: string;
  name: string;
  color: string | null;
};

export type PullRequestDetail = {
  is_draft: boolean;
  is_merged: boolean;
  source_branch: string | null;
  target_branch: string | null;
  merged_at: string | null;
  merged_by: PersonRef | null;
};

export type TicketSummary = {
  provider: TicketProviderType;
  kind: TicketKind;
  /**  Provider-specific unique ID. */
  id: string;
  /**  Numeric identifier (GitHub: number, Linear: number). */
  number: number | null;
  collection: CollectionRef;
  title: string;
  state: TicketState;
  /**  Provider's original state string for display (e.g. "In Review", "merged"). */
  state_detail: string | null;
  priority: TicketPriority | null;
  author: PersonRef | null;
  assignees: PersonRef[];
  labels: LabelRef[];
  url: string;
  /**  ISO 8601. */
  created_at: string;
  /**  ISO 8601. */
  updated_at: string;
  /**  ISO 8601. */
  closed_at: string | null;
  /**  Present only when kind == PullRequest. */
  pull_request: PullRequestDetail | null;
  /**  Raw provider JSON for forward compatibility. */
  raw: string;
};

export type TicketPage = {
  items: TicketSummary[];
  next_cursor: string | null;
};

export type ReadPathResult = { kind: "reminder_lists"; data: ReminderList[] } | { kind: "reminders"; data: Reminder[] } | { kind: "collections"; data: CollectionPage } | { kind: "tickets"; data: TicketPage };

export type CreateReminderInput = {
  title: string;
  list_id: string | null;
  notes: string | null;
  url: string | null;
  priority: ReminderPriority | null;
  due_date: DateComponents | null;
  start_date: DateComponents | null;
  alarms: Alarm[] | null;
  recurrence_rules: RecurrenceRule[] | null;
  is_completed: boolean | null;
  completion_date: string | null;
};

export type ReminderIdentifierInput = {
  calendar_item_identifier: string | null;
  external_identifier: string | null;
  list_id: string | null;
};

export type GitHubIssueState = "Open" | "Closed" | "Merged";

export type User = {
  id: number;
  login: string;
  avatar_url: string | null;
  html_url: string;
};

export type Label = {
  id: number;
  name: string;
  color: string | null;
  description: string | null;
};

export type Milestone = {
  id: number;
  number: number;
  title: string;
  description: string | null;
  state: string;
};

export type IssuePullRequest = {
  url: string | null;
  html_url: string | null;
  diff_url: string | null;
  patch_url: string | null;
  merged_at: string | null;
};

export type Issue = {
  id: number;
  number: number;
  title: string;
  body: string | null;
  state: string;
  state_reason: string | null;
  html_url: string;
  url: string;
  user: User | null;
  assignees: User[] | null;
  labels: Label[] | null;
  milestone: Milestone | null;
  pull_request: IssuePullRequest | null;
  locked: boolean | null;
  comments: number | null;
  created_at: string;
  updated_at: string;
  closed_at: string | null;
  closed_by: User | null;
  draft: boolean | null;
};

export type IssueComment = {
  id: number;
  body: string | null;
  user: User | null;
  created_at: string;
  updated_at: string;
  html_url: string;
};

export type Claims = {
  sub: string;
  email: string | null;
};

export type AccountInfo = {
  userId: string;
  email: string | null;
  fullName: string | null;
  avatarUrl: string | null;
};

export type ServiceBases = {
  sign_in_base: string;
  cloud_api_base: string;
};

export type HookDefinition = {
  command: string;
};

/** The hooks member of settings.json (edited by the user there). */
export type HooksConfig = {
  version: number;
  on?: Record<string, HookDefinition[]>;
};

export type AfterListeningStoppedArgs = {
  resource_dir: string;
  app_dalmeric: string;
  app_meeting?: string | null;
};

export type AfterListeningStopped = {
  args: AfterListeningStoppedArgs;
};

export type BeforeListeningStartedArgs = {
  resource_dir: string;
  app_dalmeric: string;
  app_meeting?: string | null;
};

export type BeforeListeningStarted = {
  args: BeforeListeningStartedArgs;
};

/** The moment around listening that the hooks of settings.json run at. */
export type HookEvent = { afterListeningStopped: AfterListeningStopped } | { beforeListeningStarted: BeforeListeningStarted };

export type HookResult = {
  command: string;
  success: boolean;
  exit_code: number | null;
  stdout: string;
  stderr: string;
};

export type Permission = "calendar" | "reminders" | "contacts" | "microphone" | "systemAudio" | "screenRecording" | "accessibility" | "inputMonitoring";

export type PermissionStatus = "neverRequested" | "denied" | "authorized";

/** How a permission is granted, one entry of the guidance table, so that the front end can explain it without a copy of the table. */
export type PermissionGuidance = {
  assisted: boolean;
  paneTitle: string | null;
};

export type AuthCallbackSearch = {
  access_token: string;
  refresh_token: string;
  code: string | null;
  state: string | null;
};

export type IntegrationCallbackSearch = {
  integration_id: string;
  status: string;
  disconnected_connection_id: string | null;
  return_to: string | null;
};

export type OnboardingDemoCompleteSearch = {
};

export type DeepLink = { to: "/auth/callback"; search: AuthCallbackSearch } | { to: "/integration/callback"; search: IntegrationCallbackSearch } | { to: "/onboarding-demo/complete"; search: OnboardingDemoCompleteSearch };

export type ShareOpenRequest = { mode: "account"; share_id: string } | { mode: "handoff"; request_id: string };

export type ShareOpenPendingEvent = {
  pending_id: string;
};

export type ParsedDocument = {
  frontmatter: Record<string, unknown>;
  content: string;
};

export type ScanResult = {
  files: unknown;
  dirs: string[];
};

export type SessionMetaParticipant = {
  id: string;
  userId: string;
  sessionId: string;
  humanId: string;
  source: string;
};

export type SessionMetaData = {
  id: string;
  userId: string;
  createdAt: string | null;
  title: string | null;
  event: unknown | null;
  eventId: string | null;
  participants: SessionMetaParticipant[];
  tags: string[];
};

export type TranscriptWord = {
  id: string | null;
  text: string;
  start_ms: number;
  end_ms: number;
  channel: number;
  speaker: string | null;
  metadata: Record<string, unknown> | null;
};

export type TranscriptSpeakerHint = {
  id: string | null;
  word_id: string;
  type: string;
  value: unknown;
};

export type TranscriptWithData = {
  id: string;
  user_id: string;
  created_at: string;
  session_id: string;
  started_at: number;
  ended_at: number | null;
  memo_md: string;
  words: TranscriptWord[];
  speaker_hints: TranscriptSpeakerHint[];
};

export type TranscriptJson = {
  transcripts: TranscriptWithData[];
};

export type SessionNoteData = {
  id: string;
  sessionId: string;
  templateId: string | null;
  position: number | null;
  title: string | null;
  tiptapJson: unknown;
  markdown: string | null;
};

export type SessionContentData = {
  sessionId: string;
  meta: SessionMetaData | null;
  rawMemoTiptapJson: unknown | null;
  rawMemoMarkdown: string | null;
  transcript: TranscriptJson | null;
  notes: SessionNoteData[];
};

export type ListFoldersResult = {
  folders: unknown;
  session_folder_map: unknown;
};

export type MoveSessionResult = {
  sessionId: string;
  folderId: string;
};

export type FolderSessionUpdate = {
  sessionId: string;
  folderId: string;
};

export type RenameFolderResult = {
  updates: FolderSessionUpdate[];
};

export type AudioFileMetadata = {
  filename: string;
  contentType: string;
  sizeBytes: number;
  sha256: string;
};

export type AudioSourceMetadata = {
  createdAt: string | null;
  modifiedAt: string | null;
  durationMs: number | null;
};

export type AttachmentSaveResult = {
  path: string;
  attachmentId: string;
};

export type AttachmentInfo = {
  attachmentId: string;
  path: string;
  extension: string;
  modifiedAt: string;
};

export type AudioImportEvent = { type: "audioImportStarted"; session_id: string } | { type: "audioImportProgress"; session_id: string; percentage: number } | { type: "audioImportCompleted"; session_id: string } | { type: "audioImportFailed"; session_id: string; error: string };

export type TranscriptItem = {
  speaker: string | null;
  text: string;
};

/** A meeting's transcript for the PDF export: utterances in reading order. */
export type ExportTranscript = {
  items: TranscriptItem[];
};

export type ExportMetadata = {
  title: string;
  createdAt: string;
  participants: string[];
  eventTitle: string | null;
  duration: string | null;
};

export type ExportInput = {
  enhancedMd: string;
  memoMd: string | null;
  transcript: ExportTranscript | null;
  metadata: ExportMetadata | null;
};

/** The device and build, for diagnostics. */
export type DeviceInfo = {
  platform: string;
  arch: string;
  totalMemoryBytes: number;
  osVersion: string;
  appVersion: string;
  buildHash?: string;
  locale?: string;
};

export type ActivityCaptureSystem = {
  language: string | null;
};

export type ActivityCaptureUser = {
  appName: string;
  windowTitle: string | null;
  reason: string;
  fingerprint: string;
};

export type DailySummarySystem = {
  language: string | null;
};

export type DailySummaryStats = {
  signalCount: number;
  screenshotCount: number;
  analysisCount: number;
  uniqueAppCount: number;
  firstSignal: string | null;
  lastSignal: string | null;
};

export type DailySummaryAppStat = {
  appName: string;
  count: number;
};

export type DailySummaryAnalysis = {
  time: string;
  appName: string;
  windowTitle: string | null;
  reason: string;
  summary: string;
};

export type DailySummaryUser = {
  date: string;
  timezone: string | null;
  stats: DailySummaryStats;
  topApps: DailySummaryAppStat[];
  analyses: DailySummaryAnalysis[];
  totalAnalysisCount: number;
  existingSummary: string | null;
};

export type EnhanceSystem = {
  language: string | null;
  formatOverride: string;
};

export type Event = {
  name: string;
};

export type Session = {
  title: string | null;
  startedAt: string | null;
  endedAt: string | null;
  event: Event | null;
};

export type Participant = {
  name: string;
  jobTitle: string | null;
};

export type TemplateSection = {
  title: string;
  description: string | null;
};

export type EnhanceTemplate = {
  title: string;
  description: string | null;
  sections: TemplateSection[];
};

export type Segment = {
  text: string;
  speaker: string;
};

export type Transcript = {
  segments: Segment[];
  startedAt: number | null;
  endedAt: number | null;
};

export type EnhanceUser = {
  session: Session;
  participants: Participant[];
  template: EnhanceTemplate | null;
  transcripts: Transcript[];
  preMeetingMemo: string;
  postMeetingMemo: string;
};

export type EventContactSystem = {
};

export type EventContactCandidate = {
  name: string | null;
  email: string | null;
  isCurrentUser: boolean;
  isOrganizer: boolean;
};

export type EventContactUser = {
  title: string | null;
  description: string | null;
  candidates: EventContactCandidate[];
};

export type TitleSystem = {
  language: string | null;
};

export type TitleUser = {
  enhancedNote: string;
};

export type ChatSystem = {
  language: string | null;
};

export type SessionContext = {
  title: string | null;
  date: string | null;
  rawContent: string | null;
  enhancedContent: string | null;
  meetingChat: string | null;
  transcript: Transcript | null;
  participants: Participant[];
  event: Event | null;
};

export type ContextBlock = {
  contexts: SessionContext[];
};

export type ToolSearchSessionItem = {
  id: string;
  title: string | null;
  excerpt: string | null;
  score: number;
  createdAt: number | null;
  sessionContext: SessionContext | null;
};

export type ToolSearchSessions = {
  query: string;
  results: ToolSearchSessionItem[];
};

export type TranscriptPatchSystem = {
  language: string | null;
};

export type TranscriptPatchUser = {
  transcriptJson: string;
};

export type Template = { activityCaptureSystem: ActivityCaptureSystem } | { activityCaptureUser: ActivityCaptureUser } | { dailySummarySystem: DailySummarySystem } | { dailySummaryUser: DailySummaryUser } | { enhanceSystem: EnhanceSystem } | { enhanceUser: EnhanceUser } | { eventContactSystem: EventContactSystem } | { eventContactUser: EventContactUser } | { titleSystem: TitleSystem } | { titleUser: TitleUser } | { chatSystem: ChatSystem } | { contextBlock: ContextBlock } | { toolSearchSessions: ToolSearchSessions } | { transcriptPatchSystem: TranscriptPatchSystem } | { transcriptPatchUser: TranscriptPatchUser };

export type EditableTemplate = "enhanceFormat" | "enhanceUser" | "titleUser";

export type Grammar = { task: "enhance"; sections: string[] | null } | { task: "title" } | { task: "tags" } | { task: "email-to-name" };

export type FetchRequest = {
  method: string;
  url: string;
  headers: string[][];
  body: string | null;
};

export type FetchResponse = {
  rid: number;
  status: number;
  statusText: string;
  headers: string[][];
  url: string;
};

export type BodyChunk = {
  chunk: string;
  done: boolean;
};

export type InstalledApp = {
  id: string;
  name: string;
};

export type InstalledApplicationIcon = {
  id: string;
  dataUrl: string;
};

export type MeetingApp = {
  id: string;
  name: string;
};

export type MeetingPlatform = "zoom" | "googleMeet" | "microsoftTeams" | "slack" | "discord" | "webex" | "unknown";

export type MeetingSurface = "native" | "web" | "unknown";

export type MeetingAccessibilityInspection = {
  activeCall: boolean;
  app: MeetingApp;
  pid: number;
  platform: MeetingPlatform;
  surface: MeetingSurface;
  accessibilityTrusted: boolean;
  windowTitle: string | null;
  warnings: string[];
};

export type MeetingChatSendResult = {
  sent: boolean;
  app: MeetingApp | null;
  platform: MeetingPlatform;
  surface: MeetingSurface;
  inputLabel: string | null;
  sendAction: string | null;
  warnings: string[];
};

export type MeetingChatDirection = "incoming" | "outgoing";

export type MeetingCapturedChatMessage = {
  id: string;
  platform: MeetingPlatform;
  surface: MeetingSurface;
  sender: string | null;
  timestamp: string | null;
  direction: MeetingChatDirection | null;
  text: string;
  links: string[];
};

export type MeetingChatCaptureResult = {
  app: MeetingApp | null;
  platform: MeetingPlatform;
  surface: MeetingSurface;
  contextId: string | null;
  messages: MeetingCapturedChatMessage[];
  warnings: string[];
};

export type DetectEvent = { type: "micDetected"; key: string; apps: InstalledApp[]; duration_secs: number } | { type: "micStopped"; apps: InstalledApp[] } | { type: "micMuted"; value: boolean } | { type: "sleepStateChanged"; value: boolean };

export type Duration = {
  secs: number;
  nanos: number;
};

export type NotificationSource = { type: "calendar_event"; event_id: string } | { type: "session"; session_id: string } | { type: "mic_detected"; app_names: string[]; app_ids: string[]; event_ids: string[] };

export type ParticipantStatus = "Accepted" | "Maybe" | "Declined";

export type NotificationParticipant = {
  name: string | null;
  email: string;
  status: ParticipantStatus;
};

export type EventDetails = {
  what: string;
  timezone: string | null;
  location: string | null;
};

export type NotificationActionVariant = "default" | "destructive";

export type NotificationIconAsset = { type: "app_icon" } | { type: "calendar" } | { type: "system_symbol"; name: string } | { type: "bundle_id"; bundle_id: string } | { type: "path"; path: string };

export type NotificationIcon = { type: "hidden" } | { type: "bundle_id"; bundle_id: string } | { type: "system_symbol"; name: string } | { type: "path"; path: string } | { type: "overlay"; base: NotificationIconAsset; badge: NotificationIconAsset };

export type NotificationFooter = {
  text: string;
  actionLabel: string;
  icon: NotificationIcon | null;
};

export type Notification = {
  key: string | null;
  title: string;
  message: string;
  timeout: Duration | null;
  source: NotificationSource | null;
  start_time: number | null;
  participants: NotificationParticipant[] | null;
  event_details: EventDetails | null;
  action_label: string | null;
  action_variant: NotificationActionVariant | null;
  options: string[] | null;
  footer: NotificationFooter | null;
  icon: NotificationIcon | null;
};

export type NotificationEvent = { type: "notification_confirm"; key: string; source: NotificationSource | null } | { type: "notification_accept"; key: string; source: NotificationSource | null } | { type: "notification_dismiss"; key: string; source: NotificationSource | null } | { type: "notification_timeout"; key: string; source: NotificationSource | null } | { type: "notification_option_selected"; key: string; source: NotificationSource | null; selected_index: number } | { type: "notification_footer_action"; key: string; source: NotificationSource | null };

export type FileChanged = {
  path: string;
};

export type OverlayBound = {
  x: number;
  y: number;
  width: number;
  height: number;
};

export type UpdateAvailableEvent = {
  version: string;
};

export type UpdateDownloadingEvent = {
  version: string;
};

export type UpdateDownloadProgressEvent = {
  version: string;
  chunk_length: number;
  content_length: number | null;
};

export type UpdateDownloadFailedEvent = {
  version: string;
};

export type UpdateReadyEvent = {
  version: string;
};

export type UpdatedEvent = {
  previous: string | null;
  current: string;
};

export type TrayScheduleEvent = {
  id: string;
  title: string;
  meetingLink: string | null;
  startsAtMs: number;
  endsAtMs: number | null;
  dayStartMs: number;
  previousDayStartMs: number;
  timeLabel: string;
};

/** A sound effect of the app. */
export type AppSounds = "StartRecording" | "StopRecording" | "BGM";

export type Status = {
  enrolled: boolean;
  org_name: string | null;
  user_name: string | null;
  /** The API rejected this device; the user must enter a new invite code. */
  blocked: boolean;
  pending_files: number;
  pending_bytes: number;
  oldest_pending_unix_ms: number | null;
  uploading: string | null;
  last_error: string | null;
  last_upload_unix_ms: number | null;
};

/** A provider the org pays for; members' apps configure themselves with it. */
export type TeamAiSetup = {
  provider: string;
  model: string;
  api_key: string;
  base_url: string | null;
  /** Changes whenever the org's setting or key changes. */
  version: string;
};

/** The org's transcription (`stt`) and language model (`llm`) setups. */
export type TeamConfig = {
  stt?: TeamAiSetup | null;
  llm?: TeamAiSetup | null;
};

export type Member = {
  user_id: string;
  user_name: string;
  device_name: string;
  /** Recording right now; cannot be invited until they stop. */
  recording?: boolean;
  /** Their app checked in within the last minute. */
  online?: boolean;
};

export type PendingInvite = {
  invite_id: string;
  meeting_id: string;
  host_user_id: string;
  host_name: string;
  expires_at_s: number;
};

export type MeetingRole = "host" | "guest";

/** Contents of `meeting.json`, uploaded next to the session's recordings. */
export type MeetingFile = {
  schema: number;
  meeting_id: string;
  role: MeetingRole;
  host_user_id: string;
  user_id: string;
};

/** A teammate's recording that overlapped one of ours, best match first. */
export type OverlappingRecording = {
  user_id: string;
  user_name: string;
  device_name: string;
  session_id: string;
  started_at_s: number;
  /** None while they are still recording. */
  ended_at_s: number | null;
  overlap_s: number;
};

export type InviteStatusEntry = {
  invitee_user_id: string;
  invitee_name: string;
  /** pending, accepted, declined, cancelled or expired. */
  status: string;
};

export type ShortcutEvent = { type: "pressed" } | { type: "released" } | { type: "cancelled" } | { type: "discarded" };

export type Modifier = "command" | "rightcommand" | "option" | "shift" | "control" | "fn";

export type HotKey = {
  key: number | null;
  modifiers: Modifier[];
};

export type Options = {
  useDoubleTapOnly?: boolean;
  doubleTapLockEnabled?: boolean;
  minimumKeyTimeMs?: number;
};

export type Phase = "recording" | "processing";

export type ListenParams = {
  model: string | null;
  channels: number;
  sample_rate: number;
  languages: string[];
  keywords: string[];
  num_speakers: number | null;
  min_speakers: number | null;
  max_speakers: number | null;
  custom_query: Record<string, string> | null;
};

export type PreviewConfig = {
  provider: string;
  baseUrl: string;
  apiKey: string;
  params: ListenParams;
};

export type RecordingUpdate = { type: "amplitude"; amplitude: number } | { type: "transcript"; text: string; partial: string } | { type: "previewUnavailable" };

export type RecordedAudio = {
  filePath: string;
  durationMs: number;
  transcript: string | null;
};

export type Navigate = {
  path: string;
  search: unknown | null;
};

export type AppWindowType = "main" | "composer" | "note";

/** main and composer carry no value; a note carries its note id */
export type AppWindow = {
  type: AppWindowType;
  value?: string;
};

export type WindowDestroyed = {
  window: AppWindow;
};

export type EditorView = { type: "raw" } | { type: "transcript" } | { type: "enhanced"; id: string } | { type: "attachments" };

export type SessionsState = {
  view: EditorView | null;
  autoStart: boolean | null;
};

export type ContactsSelection = { type: "person"; id: string } | { type: "organization"; id: string };

export type ContactsState = {
  selected: ContactsSelection | null;
};

export type TemplatesState = {
  showHomepage: boolean | null;
  isWebMode: boolean | null;
  selectedMineId: string | null;
  selectedWebIndex: number | null;
};

export type ExtensionsState = {
  selectedExtension: string | null;
};

export type ChangelogState = {
  previous: string | null;
  current: string;
};

export type SettingsState = {
  tab: string | null;
};

export type TabInput = { type: "sessions"; id: string; state?: SessionsState | null } | { type: "contacts"; state?: ContactsState | null } | { type: "templates"; state?: TemplatesState | null } | { type: "extensions"; state?: ExtensionsState | null } | { type: "humans"; id: string } | { type: "organizations"; id: string } | { type: "folders"; id: string | null } | { type: "empty" } | { type: "extension"; extensionId: string; state?: Record<string, unknown> | null } | { type: "calendar" } | { type: "changelog"; state: ChangelogState } | { type: "settings"; state?: SettingsState | null } | { type: "onboarding" } | { type: "edit"; requestId: string };

export type OpenTab = {
  tab: TabInput;
};

export type VisibilityEvent = {
  window: AppWindow;
  visible: boolean;
};

export type WebviewHealthCheck = {
  requestId: string;
};

export type FloatingBarStop = {
};

export type DictationPanelAction = "finish" | "cancel" | "togglePreview";

export type FloatingBarDictationAction = {
  sessionId: string;
  action: DictationPanelAction;
};

export type FloatingBarOpenMain = {
};

export type FloatingDictationState = {
  sessionId: string;
  phase: string;
  microphone: string;
  text: string;
  partial: string;
  previewEnabled: boolean;
  previewUnavailable: boolean;
};

export type FloatingBarStatus = "recording" | "reconnecting" | "error";

export type FloatingBarColorScheme = "light" | "dark";

export type LiveCaptionPosition = "topCenter" | "topLeft" | "topRight" | "bottomLeft" | "bottomRight" | "bottomCenter";

export type FloatingTranscriptBubble = {
  id: string;
  speakerLabel: string;
  text: string;
  isSelf: boolean;
  isFinal: boolean;
  startMs: number;
  endMs: number;
  overlapsPrevious: boolean;
  overlapsNext: boolean;
};

export type FloatingBarOverlayLayout = {
  controlsCenterX: number;
  expandsUpward: boolean;
};

export type FloatingBarState = {
  dictation?: FloatingDictationState | null;
  amplitude: number;
  title: string;
  status: FloatingBarStatus;
  colorScheme: FloatingBarColorScheme;
  opacity: number;
  liveCaptionOpacity: number;
  liveCaptionWidth: number;
  liveCaptionLineCount: number;
  liveCaptionPosition: LiveCaptionPosition;
  liveCaptionMinimized: boolean;
  liveCaptionToggleVisible: boolean;
  transcriptBubbles?: FloatingTranscriptBubble[] | null;
  layout?: FloatingBarOverlayLayout | null;
};

export type FloatingBarOverlayState = {
  state: FloatingBarState;
};

export type FloatingBarOverlayAmplitude = {
  amplitude: number;
};

export type LiveCaptionState = {
  text: string;
  opacity: number;
  width: number;
  lineCount: number;
  position: LiveCaptionPosition;
  minimized: boolean;
};

export type LiveCaptionOverlayState = {
  state: LiveCaptionState;
};

export type FloatingBarSettingsChange = {
  floatingBarOpacity: number | null;
  liveCaptionOpacity: number | null;
  liveCaptionWidth: number | null;
  liveCaptionLineCount: number | null;
  liveCaptionPosition: LiveCaptionPosition | null;
  liveCaptionMinimized: boolean | null;
};

export type Anchor = "TopRight" | "TopLeft" | "BottomRight" | "BottomLeft" | "Center";

export type TranscriptionMode = "live" | "batch";

export type CaptureParams = {
  session_id: string;
  retain_audio: boolean | null;
  languages: string[];
  onboarding: boolean;
  model: string;
  base_url: string;
  api_key: string;
  keywords: string[];
  mic_device: string | null;
  transcription_mode: TranscriptionMode | null;
  participant_human_ids: string[];
  self_human_id: string | null;
};

export type ChannelProfile = "DirectMic" | "RemoteParty" | "MixedCapture";

export type IdentityScope = { kind: "channel"; channel: ChannelProfile } | { kind: "channel_speaker"; channel: ChannelProfile; speaker_index: number } | { kind: "words"; word_ids: string[] };

export type IdentityAssignment = {
  human_id: string;
  scope: IdentityScope;
};

export type CaptureConfigUpdate = {
  session_id: string;
  languages: string[];
  participant_human_ids: string[];
  self_human_id: string | null;
  speaker_assignments: IdentityAssignment[];
};

export type CaptureState = "active" | "finalizing" | "inactive";

export type SegmentKey = {
  channel: ChannelProfile;
  speaker_index?: number | null;
  speaker_human_id?: string | null;
};

export type SegmentWord = {
  text: string;
  start_ms: number;
  end_ms: number;
  channel: ChannelProfile;
  is_final: boolean;
  id?: string | null;
};

export type LiveTranscriptSegment = {
  id: string;
  key: SegmentKey;
  start_ms: number;
  end_ms: number;
  text: string;
  words: SegmentWord[];
};

export type CaptureSnapshot = {
  state: CaptureState;
  activeSessionId: string | null;
  finalizingSessionIds: string[];
  requestedLiveTranscription: boolean | null;
  liveTranscriptionActive: boolean | null;
  liveSegmentsSessionId?: string | null;
  liveSegments?: LiveTranscriptSegment[] | null;
};

export type RecoveryAudioChunk = {
  id: string;
  path: string;
  capture_started_at: number;
  start_ms: number;
  audio_start_ms: number;
  end_ms: number;
};

export type RenderTranscriptHuman = {
  human_id: string;
  name: string;
};

export type SpeakerContextInterval = {
  start_ms: number;
  end_ms: number;
  active_call: boolean;
  calendar_call: boolean;
  mic_isolated?: boolean | null;
  shared_microphone: boolean;
  title: string;
  self_names: string[];
  participants: RenderTranscriptHuman[];
};

export type SpeakerContext = {
  intervals: SpeakerContextInterval[];
};

export type SpeakerResolutionReason = "personal_microphone" | "virtual_meeting_microphone" | "sole_remote_participant" | "one_on_one_title";

export type ProvisionalSpeakerLabel = {
  name: string;
  human_id: string | null;
  reason: SpeakerResolutionReason;
};

export type RenderedTranscriptSegment = {
  provisional_speaker?: ProvisionalSpeakerLabel | null;
  id: string;
  key: SegmentKey;
  speaker_label: string;
  start_ms: number;
  end_ms: number;
  text: string;
  words: SegmentWord[];
};

export type RenderTranscriptWordInput = {
  id: string;
  text: string;
  start_ms: number;
  end_ms: number;
  channel: number;
  speaker_index?: number | null;
};

export type RenderTranscriptInput = {
  started_at?: number | null;
  words: RenderTranscriptWordInput[];
  assignments: IdentityAssignment[];
};

export type RenderTranscriptRequest = {
  speaker_context?: SpeakerContext | null;
  preview?: RenderedTranscriptSegment[] | null;
  transcripts: RenderTranscriptInput[];
  participant_human_ids: string[];
  self_human_id?: string | null;
  humans: RenderTranscriptHuman[];
};

export type Token = {
  text: string;
  start_time: number;
  end_time: number;
  speaker: string | null;
};

export type Subtitle = {
  tokens: Token[];
  skipped: number;
};

export type VttWord = {
  text: string;
  start_ms: number;
  end_ms: number;
  speaker: string | null;
};

export type BatchProvider = "argmax" | "whispercpp" | "deepgram" | "soniox" | "assemblyai" | "fireworks" | "openai" | "openrouter" | "siliconflow" | "zai" | "gladia" | "elevenlabs" | "pyannote" | "dashscope" | "mistral" | "meta" | "corvane" | "dalmeric" | "am" | "sorvel" | "applespeech" | "aquavoice" | "cartesia" | "cohere" | "aws_transcribe" | "azure_speech" | "google_cloud" | "google_generative_ai" | "groq" | "revai" | "speechmatics" | "together" | "xai" | "smallestai" | "wisprflow";

export type TranscriptionParams = {
  session_id: string;
  provider: BatchProvider;
  file_path: string;
  model: string | null;
  base_url: string;
  api_key: string;
  languages: string[];
  keywords: string[];
  num_speakers: number | null;
  min_speakers: number | null;
  max_speakers: number | null;
};

export type DegradedError = { type: "authentication_failed"; provider: string } | { type: "upstream_unavailable"; message: string } | { type: "connection_timeout" } | { type: "provider_configuration"; provider: string; message: string } | { type: "stream_error"; message: string };

export type CaptureLifecycleEvent = { type: "started"; session_id: string; requested_live_transcription: boolean; live_transcription_active: boolean; degraded: DegradedError | null } | { type: "finalizing"; session_id: string } | { type: "stopped"; session_id: string; chunked_audio: boolean; audio_path: string | null; requested_live_transcription: boolean; live_transcription_active: boolean; error: string | null };

export type CaptureStatusEvent = { type: "audio_initializing"; session_id: string } | { type: "audio_ready"; session_id: string; device: string | null } | { type: "connecting"; session_id: string } | { type: "connected"; session_id: string; adapter: string } | { type: "audio_error"; session_id: string; error: string; device: string | null; is_fatal: boolean } | { type: "connection_error"; session_id: string; error: string };

export type WordState = "final" | "pending";

export type FinalizedWord = {
  id: string;
  text: string;
  start_ms: number;
  end_ms: number;
  channel: number;
  state: WordState;
  speaker_index?: number | null;
};

export type PartialWord = {
  text: string;
  start_ms: number;
  end_ms: number;
  channel: number;
  speaker_index?: number | null;
};

export type LiveTranscriptDelta = {
  new_words: FinalizedWord[];
  replaced_ids: string[];
  partials: PartialWord[];
};

export type LiveTranscriptSegmentDelta = {
  upserts: LiveTranscriptSegment[];
  removed_ids: string[];
};

export type CaptureDataEvent = { type: "audio_amplitude"; session_id: string; mic: number; speaker: number } | { type: "mic_muted"; session_id: string; value: boolean } | { type: "mic_isolated"; session_id: string; value: boolean } | { type: "mic_dropouts"; session_id: string; ratio: number } | { type: "transcript_delta"; session_id: string; delta: LiveTranscriptDelta } | { type: "transcript_segment_delta"; session_id: string; delta: LiveTranscriptSegmentDelta };

export type StreamWord = {
  word: string;
  start: number;
  end: number;
  confidence: number;
  speaker: number | null;
  punctuated_word: string | null;
  language: string | null;
};

export type StreamAlternatives = {
  transcript: string;
  words: StreamWord[];
  confidence: number;
  languages: string[];
};

export type StreamChannel = {
  alternatives: StreamAlternatives[];
};

export type StreamModelInfo = {
  name: string;
  version: string;
  arch: string;
};

export type StreamMetadata = {
  request_id: string;
  model_info: StreamModelInfo;
  model_uuid: string;
  extra: Record<string, unknown> | null;
};

export type StreamResponse = { type: "Results"; start: number; duration: number; is_final: boolean; speech_final: boolean; from_finalize: boolean; channel: StreamChannel; metadata: StreamMetadata; channel_index: number[] } | { type: "Metadata"; request_id: string; created: string; duration: number; channels: number } | { type: "SpeechStarted"; channel: number[]; timestamp: number } | { type: "UtteranceEnd"; channel: number[]; last_word_end: number } | { type: "Error"; error_code: number | null; error_message: string; provider: string };

export type BatchWord = {
  word: string;
  start: number;
  end: number;
  confidence: number;
  channel: number;
  speaker: number | null;
  punctuated_word: string | null;
};

export type BatchAlternatives = {
  transcript: string;
  confidence: number;
  words: BatchWord[];
};

export type BatchChannel = {
  alternatives: BatchAlternatives[];
};

export type BatchResults = {
  channels: BatchChannel[];
};

export type BatchResponse = {
  metadata: unknown;
  results: BatchResults;
};

export type BatchStreamEvent = { type: "progress"; percentage: number; partial_text: string | null } | { type: "segment"; response: StreamResponse; percentage: number } | { type: "terminal"; request_id: string; created: string; duration: number; channels: number } | { type: "result"; response: BatchResponse } | { type: "error"; error_code: number | null; error_message: string; provider: string };

export type BatchRunMode = "direct" | "streamed";

export type BatchErrorCode = "unknown" | "timed_out" | "audio_metadata_join_failed" | "audio_metadata_read_failed" | "batch_capability_unsupported" | "direct_batch_unsupported" | "progressive_batch_unsupported" | "direct_request_failed" | "progressive_actor_spawn_failed" | "progressive_start_cancelled" | "progressive_stopped_without_completion_signal" | "progressive_finished_without_status" | "progressive_start_failed" | "progressive_stream_error" | "progressive_stream_timeout";

export type TranscriptionEvent = { type: "started"; session_id: string } | { type: "progress"; session_id: string; event: BatchStreamEvent } | { type: "completed"; session_id: string; response: BatchResponse; mode: BatchRunMode } | { type: "stopped"; session_id: string } | { type: "failed"; session_id: string; code: BatchErrorCode; error: string };

/** Whether a hit needs every term or one. */
export type SearchMatch = "all" | "any";

/** What a hit is. */
export type EntityType = "session" | "human" | "organization";

/** A full-text search: the words, how they combine, the kinds and creation times, and the page. */
export type SearchQuery = {
  text: string;
  match?: SearchMatch;
  entityTypes?: EntityType[];
  createdFrom?: string;
  createdTo?: string;
  limit?: number;
  offset?: number;
};

export type HighlightPart = {
  text: string;
  match: boolean;
};

export type SearchHit = {
  entityType: EntityType;
  id: string;
  title: HighlightPart[];
  excerpt: HighlightPart[];
  score: number;
  createdAt: string;
};

export type SearchResults = {
  hits: SearchHit[];
  hasMore: boolean;
};

export type SearchStatus = {
  available: boolean;
  rebuilding: boolean;
  pending: number;
};

export type DeviceId = string;

export type AudioDirection = "Input" | "Output";

/**  Transport type for audio devices.

 Used to determine device type and priority. */
export type TransportType = "BuiltIn" | "Usb" | "Bluetooth" | "Hdmi" | "Pci" | "Virtual" | "Unknown";

export type AudioDevice = {
  id: DeviceId;
  name: string;
  direction: AudioDirection;
  transport_type: TransportType;
  is_default: boolean;
  volume?: number | null;
  is_muted?: boolean | null;
};

export type GgufLlmModel = "Llama3p2_3bQ4" | "Gemma3_4bQ4" | "CorvaneLLM";

export type ModelInfo = {
  key: GgufLlmModel;
  name: string;
  description: string;
  size_bytes: number;
};

export type CustomModelInfo = {
  path: string;
  name: string;
};

export type FoundationModelAvailability = {
  status: string;
  reason: string | null;
};

export type FoundationModelRequest = {
  requestId: string;
  instructions: string;
  prompt: string;
  maximumResponseTokens: number | null;
  temperature: number | null;
  useGreedySampling: boolean;
};

export type FoundationModelResponse = {
  text: string;
};

/** A local model, by its id. */
export type LocalModel = "sorvel-parakeet-streaming" | "sorvel-parakeet-batch" | "sorvel-omnilingual" | "sorvel-qwen3-small" | "sorvel-qwen3-large" | "apple-speech" | "QuantizedTiny" | "QuantizedTinyEn" | "QuantizedBase" | "QuantizedBaseEn" | "QuantizedSmall" | "QuantizedSmallEn" | "QuantizedLargeTurbo" | "am-parakeet-v2" | "am-parakeet-v3" | "am-whisper-large-v3" | "Llama3p2_3bQ4" | "Gemma3_4bQ4" | "CorvaneLLM";

export type ServerStatus = "unreachable" | "loading" | "ready";

export type ServerInfo = {
  url: string | null;
  status: ServerStatus;
  model: LocalModel | null;
  custom_model_path: string | null;
};

export type ServerType = "internal" | "external";

export type SttModelType = "sorvel" | "appleSpeech" | "whispercpp" | "argmax";

export type SttModelInfo = {
  key: LocalModel;
  display_name: string;
  description: string;
  size_bytes: number | null;
  model_type: SttModelType;
  supports_realtime: boolean;
  recommended_memory_bytes: number;
};

export type CustomSttModelFormat = "ggml";

export type CustomSttModelInfo = {
  path: string;
  name: string;
  sizeBytes: number;
  format: CustomSttModelFormat;
};

/** {"downloading": percent} | "completed" | {"failed": text} */
export type DownloadStatus = unknown;

export type DownloadProgressPayload = {
  model: LocalModel;
  status: DownloadStatus;
};

export type WhisperModel = "QuantizedTiny" | "QuantizedTinyEn" | "QuantizedBase" | "QuantizedBaseEn" | "QuantizedSmall" | "QuantizedSmallEn" | "QuantizedLargeTurbo";

export const appCommands = {
  getOnboardingNeeded: (): Promise<boolean> => invoke<boolean>("get_onboarding_needed", {}),
  setOnboardingNeeded: (v: boolean): Promise<null> => invoke<null>("set_onboarding_needed", { v }),
  getDismissedToasts: (): Promise<string[]> => invoke<string[]>("get_dismissed_toasts", {}),
  setDismissedToasts: (v: string[]): Promise<null> => invoke<null>("set_dismissed_toasts", { v }),
  getEnv: (key: string): Promise<string> => invoke<string>("get_env", { key }),
  showDevtool: (): Promise<boolean> => invoke<boolean>("show_devtool", {}),
  isAppStoreBuild: (): Promise<boolean> => invoke<boolean>("is_app_store_build", {}),
  requestLocalDatabaseReset: (): Promise<null> => invoke<null>("request_local_database_reset", {}),
  completeAppExit: (): Promise<null> => invoke<null>("complete_app_exit", {}),
  getTinybaseValues: (): Promise<string | null> => invoke<string | null>("get_tinybase_values", {}),
  getPinnedTabs: (): Promise<string | null> => invoke<string | null>("get_pinned_tabs", {}),
  setPinnedTabs: (v: string): Promise<null> => invoke<null>("set_pinned_tabs", { v }),
  getRecentlyOpenedSessions: (): Promise<string | null> => invoke<string | null>("get_recently_opened_sessions", {}),
  setRecentlyOpenedSessions: (v: string): Promise<null> => invoke<null>("set_recently_opened_sessions", { v }),
  isCrashReportingEnabled: (): Promise<boolean> => invoke<boolean>("is_crash_reporting_enabled", {}),
  setCrashReportingEnabled: (enabled: boolean): Promise<null> => invoke<null>("set_crash_reporting_enabled", { enabled }),
  checkEmbeddedCli: (): Promise<EmbeddedCliStatus> => invoke<EmbeddedCliStatus>("check_embedded_cli", {}),
  installEmbeddedCli: (): Promise<EmbeddedCliStatus> => invoke<EmbeddedCliStatus>("install_embedded_cli", {}),
  listSkillAgents: (): Promise<SkillAgentStatus[]> => invoke<SkillAgentStatus[]>("list_skill_agents", {}),
  installAgentSkill: (agent: SkillAgent): Promise<SkillAgentStatus> => invoke<SkillAgentStatus>("install_agent_skill", { agent }),
};

export const opener2Commands = {
  /** Opens an http, https or mailto link with the system's default handler. */
  openUrl: async (url: string, openWith: string | null): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:opener2|open_url", { url, openWith }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Opens a file or folder of the vault or the export folder with the system's default handler. */
  openPath: async (path: string, openWith: string | null): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:opener2|open_path", { path, openWith }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Shows an existing item of the vault, the export folder or the files the user picked selected in the file manager, else opens its folder. */
  revealItemInDir: async (path: string): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:opener2|reveal_item_in_dir", { path }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
};

export const dialogCommands = {
  /** Lets the user choose one file, or a folder with `directory`; answers its path, or null when cancelled. */
  open: (options: OpenDialogOptions): Promise<string | null> => invoke<string | null>("plugin:dialog|open", { options }),
  /** Lets the user choose where to save a file (asking before replacing one); answers its path, or null when cancelled. */
  save: (options: SaveDialogOptions): Promise<string | null> => invoke<string | null>("plugin:dialog|save", { options }),
  /** Whether the user sees the file choosers: false in a browser tab (the headless mode), whose page uses the browser's own file picker and downloads instead. */
  available: (): Promise<boolean> => invoke<boolean>("plugin:dialog|available", {}),
};

export const tracingCommands = {
  /** Logs one console call of the web view (its level and number of arguments). */
  doLog: (level: Level, data: unknown[]): Promise<null> => invoke<null>("plugin:tracing|do_log", { level, data }),
  /** The folder of the log files, created when missing. */
  logsDir: (): Promise<string> => invoke<string>("plugin:tracing|logs_dir", {}),
  /** The newest 300 lines of the logs, oldest first; null when there are none. */
  logContent: (): Promise<string | null> => invoke<string | null>("plugin:tracing|log_content", {}),
};

export const analyticsCommands = {
  eventFireAndForget: (payload: AnalyticsPayload): Promise<null> => invoke<null>("plugin:analytics|event_fire_and_forget", { payload }),
  event: (payload: AnalyticsPayload): Promise<null> => invoke<null>("plugin:analytics|event", { payload }),
  setProperties: (payload: PropertiesPayload): Promise<null> => invoke<null>("plugin:analytics|set_properties", { payload }),
  setDisabled: (disabled: boolean): Promise<null> => invoke<null>("plugin:analytics|set_disabled", { disabled }),
  isDisabled: (): Promise<boolean> => invoke<boolean>("plugin:analytics|is_disabled", {}),
  identify: (userId: string, payload: PropertiesPayload): Promise<null> => invoke<null>("plugin:analytics|identify", { userId, payload }),
  clearGroups: (): Promise<null> => invoke<null>("plugin:analytics|clear_groups", {}),
};

export const dbCommands = {
  execute: (sql: string, params: unknown[]): Promise<unknown[]> => invoke<unknown[]>("plugin:db|execute", { sql, params }),
  executeProxy: (sql: string, params: unknown[], method: string): Promise<ExecuteProxyResult> => invoke<ExecuteProxyResult>("plugin:db|execute_proxy", { sql, params, method }),
  executeTransaction: (statements: TransactionStatement[]): Promise<number[]> => invoke<number[]>("plugin:db|execute_transaction", { statements }),
  applySessionIngest: (workspaceId: string, envelope: unknown): Promise<SessionIngestApplyResult> => invoke<SessionIngestApplyResult>("plugin:db|apply_session_ingest", { workspaceId, envelope }),
  getStartupStatus: (): Promise<StartupStatus> => invoke<StartupStatus>("plugin:db|get_startup_status", {}),
  waitUntilReady: (): Promise<null> => invoke<null>("plugin:db|wait_until_ready", {}),
  subscribe: (sql: string, params: unknown[], onEvent: Channel<unknown>): Promise<SubscriptionRegistration> => invoke<SubscriptionRegistration>("plugin:db|subscribe", { sql, params, onEvent }),
  unsubscribe: (subscriptionId: string): Promise<null> => invoke<null>("plugin:db|unsubscribe", { subscriptionId }),
  runLegacyImport: (dryRun: boolean): Promise<string> => invoke<string>("plugin:db|run_legacy_import", { dryRun }),
  getLegacyImportReport: (): Promise<LegacyImportReport> => invoke<LegacyImportReport>("plugin:db|get_legacy_import_report", {}),
  getLegacyImportItems: (runId: string): Promise<LegacyImportItemReport[]> => invoke<LegacyImportItemReport[]>("plugin:db|get_legacy_import_items", { runId }),
  getLegacyCleanupStatus: (): Promise<LegacyCleanupStatus> => invoke<LegacyCleanupStatus>("plugin:db|get_legacy_cleanup_status", {}),
  cleanupLegacyFiles: (): Promise<LegacyCleanupResult> => invoke<LegacyCleanupResult>("plugin:db|cleanup_legacy_files", {}),
  listMeetings: (input: ListMeetingsInput): Promise<MeetingPage> => invoke<MeetingPage>("plugin:db|list_meetings", { input }),
  getMeeting: (input: GetMeetingInput): Promise<Meeting> => invoke<Meeting>("plugin:db|get_meeting", { input }),
  getMeetingTranscript: (input: GetMeetingTranscriptInput): Promise<TranscriptPage> => invoke<TranscriptPage>("plugin:db|get_meeting_transcript", { input }),
  getRecurringMeetingHistory: (input: GetRecurringMeetingHistoryInput): Promise<MeetingPage> => invoke<MeetingPage>("plugin:db|get_recurring_meeting_history", { input }),
  createE2eeIdentity: (accountUserId: string): Promise<string> => invoke<string>("plugin:db|create_e2ee_identity", { accountUserId }),
  getE2eeIdentityStatus: (accountUserId: string): Promise<E2eeIdentityStatus> => invoke<E2eeIdentityStatus>("plugin:db|get_e2ee_identity_status", { accountUserId }),
  importE2eeIdentity: (accountUserId: string, recoveryKey: string): Promise<null> => invoke<null>("plugin:db|import_e2ee_identity", { accountUserId, recoveryKey }),
  inspectE2eeRecoveryKey: (recoveryKey: string): Promise<E2eeRecoveryKeyIdentity> => invoke<E2eeRecoveryKeyIdentity>("plugin:db|inspect_e2ee_recovery_key", { recoveryKey }),
  getOrCreateE2eeDeviceIdentity: (accountUserId: string): Promise<E2eeDeviceIdentity> => invoke<E2eeDeviceIdentity>("plugin:db|get_or_create_e2ee_device_identity", { accountUserId }),
  sealE2eeRecoveryKeyForDevice: (accountUserId: string, requestId: string): Promise<null> => invoke<null>("plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId, requestId }),
  importE2eeDeviceEnrollment: (accountUserId: string, requestId: string, package_: E2eeDeviceEnrollmentPackage): Promise<E2eeRecoveryKeyIdentity> => invoke<E2eeRecoveryKeyIdentity>("plugin:db|import_e2ee_device_enrollment", { accountUserId, requestId, package: package_ }),
  shareWorkspaceE2eeKey: (accountUserId: string, workspaceId: string): Promise<WorkspaceKeyShare> => invoke<WorkspaceKeyShare>("plugin:db|share_workspace_e2ee_key", { accountUserId, workspaceId }),
  setUpRelay: (address: string, token: string): Promise<RelaySetup> => invoke<RelaySetup>("plugin:db|set_up_relay", { address, token }),
  setSyncSource: (source: string): Promise<null> => invoke<null>("plugin:db|set_sync_source", { source }),
  getRelaySetup: (): Promise<RelaySetup> => invoke<RelaySetup>("plugin:db|get_relay_setup", {}),
  relayRequest: (method: string, path: string, body: string | null): Promise<RelayReply> => invoke<RelayReply>("plugin:db|relay_request", { method, path, body }),
  beginRezavovivActivity: (activity: string, key: string): Promise<null> => invoke<null>("plugin:db|begin_rezavoviv_activity", { activity, key }),
  endRezavovivActivity: (activity: string, key: string): Promise<null> => invoke<null>("plugin:db|end_rezavoviv_activity", { activity, key }),
  configureRezavoviv: (configJson: string): Promise<null> => invoke<null>("plugin:db|configure_rezavoviv", { configJson }),
  startRezavoviv: (): Promise<null> => invoke<null>("plugin:db|start_rezavoviv", {}),
  syncRezavovivNow: (): Promise<unknown> => invoke<unknown>("plugin:db|sync_rezavoviv_now", {}),
  getRezavovivStatus: (): Promise<unknown> => invoke<unknown>("plugin:db|get_rezavoviv_status", {}),
  stopRezavoviv: (): Promise<null> => invoke<null>("plugin:db|stop_rezavoviv", {}),
  suspendRezavoviv: (): Promise<null> => invoke<null>("plugin:db|suspend_rezavoviv", {}),
  suspendRezavovivAfterAuthLoss: (): Promise<null> => invoke<null>("plugin:db|suspend_rezavoviv_after_auth_loss", {}),
  suspendRezavovivForSignOut: (): Promise<null> => invoke<null>("plugin:db|suspend_rezavoviv_for_sign_out", {}),
  bindRezavovivAccount: (accountUserId: string): Promise<boolean> => invoke<boolean>("plugin:db|bind_rezavoviv_account", { accountUserId }),
  connectLocalLibrary: (accountUserId: string, expectedLibraryWorkspaceId: string): Promise<null> => invoke<null>("plugin:db|connect_local_library", { accountUserId, expectedLibraryWorkspaceId }),
  configureE2eeReplica: (workspaceId: string, e2eeWitness: RezavovivE2eeWitness, workspaceProjection: RezavovivWorkspaceProjection | null, workspaceKeyGrants: RezavovivWorkspaceKeyGrant[] | null): Promise<RezavovivTokenConfigurationResult> => invoke<RezavovivTokenConfigurationResult>("plugin:db|configure_e2ee_replica", { workspaceId, e2eeWitness, workspaceProjection, workspaceKeyGrants }),
  configureRezavovivToken: (databaseId: string, token: string, workspaceId: string, e2eeWitness: RezavovivE2eeWitness, workspaceProjection: RezavovivWorkspaceProjection | null, workspaceKeyGrants: RezavovivWorkspaceKeyGrant[] | null): Promise<RezavovivTokenConfigurationResult> => invoke<RezavovivTokenConfigurationResult>("plugin:db|configure_rezavoviv_token", { databaseId, token, workspaceId, e2eeWitness, workspaceProjection, workspaceKeyGrants }),
};

export const dbEvents = {
  /** How far turning on encrypted sync has got: its phase and counts, while configure_e2ee_replica runs. */
  replicaConfigurationProgress: typedEvent<ReplicaConfigurationProgress>("plugin:db:replica-configuration-progress"),
};

export const bedrockCommands = {
  /** The foundation models of the user's Amazon Bedrock account, filtered as asked. */
  listFoundationModels: (request: ListFoundationModelsRequest): Promise<ListFoundationModelsResponse> => invoke<ListFoundationModelsResponse>("plugin:bedrock|list_foundation_models", { request }),
};

export const calendarCommands = {
  /** The calendar providers this platform offers: Google and Outlook. */
  availableProviders: (): Promise<CalendarProviderType[]> => invoke<CalendarProviderType[]>("plugin:calendar|available_providers", {}),
  /** Whether the signed-in user has a connection of the provider at the cloud API. */
  isProviderEnabled: (provider: CalendarProviderType): Promise<boolean> => invoke<boolean>("plugin:calendar|is_provider_enabled", { provider }),
  /** The cloud API connection ids of Google and Outlook; none while nobody is signed in. */
  listConnectionIds: (): Promise<ProviderConnectionIds[]> => invoke<ProviderConnectionIds[]>("plugin:calendar|list_connection_ids", {}),
  /** The calendars of one connection (the first page the provider gives). */
  listCalendars: (provider: CalendarProviderType, connectionId: string): Promise<CalendarListItem[]> => invoke<CalendarListItem[]>("plugin:calendar|list_calendars", { provider, connectionId }),
  /** The events of the filter's calendar between `from` and `to`, normalised. */
  listEvents: (provider: CalendarProviderType, connectionId: string, filter: EventFilter): Promise<CalendarEvent[]> => invoke<CalendarEvent[]>("plugin:calendar|list_events", { provider, connectionId, filter }),
  /** Opens the provider's calendar application: not available on this platform. */
  openCalendar: (provider: CalendarProviderType): Promise<null> => invoke<null>("plugin:calendar|open_calendar", { provider }),
  /** Creates an event: supported for no provider on this platform. */
  createEvent: (provider: CalendarProviderType, input: CreateEventInput): Promise<string> => invoke<string>("plugin:calendar|create_event", { provider, input }),
};

export const calendarEvents = {
  /** Calendars changed; the payload is null. */
  calendarChangedEvent: typedEvent<null>("plugin:calendar:calendar-changed-event"),
};

export const todoCommands = {
  authorizationStatus: (): Promise<string> => invoke<string>("plugin:todo|authorization_status", {}),
  requestFullAccess: (): Promise<boolean> => invoke<boolean>("plugin:todo|request_full_access", {}),
  listTodoLists: (): Promise<ReminderList[]> => invoke<ReminderList[]>("plugin:todo|list_todo_lists", {}),
  fetchTodos: (filter: ReminderFilter): Promise<Reminder[]> => invoke<Reminder[]>("plugin:todo|fetch_todos", { filter }),
  readPath: (path: string, limit: number | null, cursor: string | null): Promise<ReadPathResult> => invoke<ReadPathResult>("plugin:todo|read_path", { path, limit, cursor }),
  createTodo: (input: CreateReminderInput): Promise<string> => invoke<string>("plugin:todo|create_todo", { input }),
  completeTodo: (target: ReminderIdentifierInput): Promise<null> => invoke<null>("plugin:todo|complete_todo", { target }),
  deleteTodo: (target: ReminderIdentifierInput): Promise<null> => invoke<null>("plugin:todo|delete_todo", { target }),
  linearListTeams: (connectionId: string, limit: number | null, cursor: string | null): Promise<CollectionPage> => invoke<CollectionPage>("plugin:todo|linear_list_teams", { connectionId, limit, cursor }),
  linearListTickets: (connectionId: string, teamId: string, query: string | null, limit: number | null, cursor: string | null): Promise<TicketPage> => invoke<TicketPage>("plugin:todo|linear_list_tickets", { connectionId, teamId, query, limit, cursor }),
  githubIssueState: (owner: string, repo: string, number: number): Promise<GitHubIssueState> => invoke<GitHubIssueState>("plugin:todo|github_issue_state", { owner, repo, number }),
  githubIssueDetail: (owner: string, repo: string, number: number): Promise<Issue> => invoke<Issue>("plugin:todo|github_issue_detail", { owner, repo, number }),
  githubIssueComments: (owner: string, repo: string, number: number): Promise<IssueComment[]> => invoke<IssueComment[]>("plugin:todo|github_issue_comments", { owner, repo, number }),
};

export const todoEvents = {
  /** Reminders changed; never sent on this platform. */
  todoChangedEvent: typedEvent<null>("plugin:todo:todo-changed-event"),
};

export const authCommands = {
  decodeClaims: (token: string): Promise<Claims> => invoke<Claims>("plugin:auth|decode_claims", { token }),
  getItem: (key: string): Promise<string | null> => invoke<string | null>("plugin:auth|get_item", { key }),
  setItem: (key: string, value: string): Promise<null> => invoke<null>("plugin:auth|set_item", { key, value }),
  removeItem: (key: string): Promise<null> => invoke<null>("plugin:auth|remove_item", { key }),
  clear: (): Promise<null> => invoke<null>("plugin:auth|clear", {}),
  getAccountInfo: (): Promise<AccountInfo | null> => invoke<AccountInfo | null>("plugin:auth|get_account_info", {}),
  serviceBases: (): Promise<ServiceBases> => invoke<ServiceBases>("plugin:auth|service_bases", {}),
};

export const hooksCommands = {
  /** Runs the hooks settings.json lists for the event and answers with their results, in order. */
  runEventHooks: (event: HookEvent): Promise<HookResult[]> => invoke<HookResult[]>("plugin:hooks|run_event_hooks", { event }),
};

export const iconCommands = {
  setDockIcon: (name: string): Promise<null> => invoke<null>("plugin:icon|set_dock_icon", { name }),
  resetDockIcon: (): Promise<null> => invoke<null>("plugin:icon|reset_dock_icon", {}),
  getIcon: (): Promise<string | null> => invoke<string | null>("plugin:icon|get_icon", {}),
  setRecordingIndicator: (show: boolean): Promise<null> => invoke<null>("plugin:icon|set_recording_indicator", { show }),
  setNotificationBadge: (count: number | null): Promise<null> => invoke<null>("plugin:icon|set_notification_badge", { count }),
};

export const permissionsCommands = {
  openPermission: (permission: Permission): Promise<null> => invoke<null>("plugin:permissions|open_permission", { permission }),
  checkPermission: (permission: Permission): Promise<PermissionStatus> => invoke<PermissionStatus>("plugin:permissions|check_permission", { permission }),
  requestPermission: (permission: Permission): Promise<null> => invoke<null>("plugin:permissions|request_permission", { permission }),
  resetPermission: (permission: Permission): Promise<null> => invoke<null>("plugin:permissions|reset_permission", { permission }),
  permissionGuidance: (permission: Permission): Promise<PermissionGuidance> => invoke<PermissionGuidance>("plugin:permissions|permission_guidance", { permission }),
  closePermissionAssistant: (): Promise<null> => invoke<null>("plugin:permissions|close_permission_assistant", {}),
};

export const deepLinkCommands = {
  getCurrent: (): Promise<string[] | null> => invoke<string[] | null>("plugin:deep-link|get_current", {}),
};

export const deeplink2Commands = {
  startCallbackServer: (scheme: string, state: string, port: number | null): Promise<number> => invoke<number>("plugin:deeplink2|start_callback_server", { scheme, state, port }),
  stopCallbackServer: (): Promise<null> => invoke<null>("plugin:deeplink2|stop_callback_server", {}),
  takePendingDeepLinks: (): Promise<DeepLink[]> => invoke<DeepLink[]>("plugin:deeplink2|take_pending_deep_links", {}),
  listPendingShareOpens: (): Promise<string[]> => invoke<string[]>("plugin:deeplink2|list_pending_share_opens", {}),
  takePendingShareOpen: (pendingId: string): Promise<ShareOpenRequest | null> => invoke<ShareOpenRequest | null>("plugin:deeplink2|take_pending_share_open", { pendingId }),
};

export const deeplink2Events = {
  /** A link that arrived while the app runs, or a browser callback. */
  deepLinkEvent: typedEvent<DeepLink>("plugin:deeplink2:deep-link-event"),
  /** A share-open request is waiting under `pending_id`. */
  shareOpenPendingEvent: typedEvent<ShareOpenPendingEvent>("plugin:deeplink2:share-open-pending-event"),
};

export const fsSyncCommands = {
  /** Splits a markdown text into its front matter (JSON values) and its content. */
  deserialize: (input: string): Promise<ParsedDocument> => invoke<ParsedDocument>("plugin:fs-sync|deserialize", { input }),
  /** Writes each [value, path] in the vault's folders as pretty JSON with sorted keys; every path is resolved inside them before the first write. */
  writeJsonBatch: (items: unknown[]): Promise<null> => invoke<null>("plugin:fs-sync|write_json_batch", { items }),
  /** Writes each [document, path] in the vault's folders as markdown with front matter; every path is resolved inside them before the first write. */
  writeDocumentBatch: (items: unknown[]): Promise<null> => invoke<null>("plugin:fs-sync|write_document_batch", { items }),
  /** The "<session id>.md" documents of one vault directory, by file stem. */
  readDocumentBatch: (dirPath: string): Promise<unknown> => invoke<unknown>("plugin:fs-sync|read_document_batch", { dirPath }),
  /** The texts of the files below a vault directory whose names match the patterns, and the plain folders met. */
  scanAndRead: (scanDir: string, filePatterns: string[], recursive: boolean, pathFilter: string | null): Promise<ScanResult> => invoke<ScanResult>("plugin:fs-sync|scan_and_read", { scanDir, filePatterns, recursive, pathFilter }),
  /** The session's directory below the vault's sessions directory (it need not exist). */
  sessionDir: (sessionId: string): Promise<string> => invoke<string>("plugin:fs-sync|session_dir", { sessionId }),
  /** Everything the session's folder holds for the editor: meta, memo, transcript and notes. */
  loadSessionContent: (sessionId: string): Promise<SessionContentData> => invoke<SessionContentData>("plugin:fs-sync|load_session_content", { sessionId }),
  /** The user folders that hold sessions, and the folder of every session. */
  listFolders: (): Promise<ListFoldersResult> => invoke<ListFoldersResult>("plugin:fs-sync|list_folders", {}),
  /** Moves a session's folder from one user folder to another ("" is the top level). */
  moveSession: (sessionId: string, fromFolderPath: string, targetFolderPath: string): Promise<MoveSessionResult> => invoke<MoveSessionResult>("plugin:fs-sync|move_session", { sessionId, fromFolderPath, targetFolderPath }),
  /** Creates a user folder with its missing parents; an existing one is left as it is. */
  createFolder: (folderPath: string): Promise<null> => invoke<null>("plugin:fs-sync|create_folder", { folderPath }),
  /** Renames or moves a user folder; answers the new folder of every session below it. */
  renameFolder: (oldPath: string, newPath: string): Promise<RenameFolderResult> => invoke<RenameFolderResult>("plugin:fs-sync|rename_folder", { oldPath, newPath }),
  /** Removes a user folder that holds no session. */
  deleteFolder: (folderPath: string): Promise<null> => invoke<null>("plugin:fs-sync|delete_folder", { folderPath }),
  /** Removes the session's folder with everything in it. */
  deleteSessionFolder: (sessionId: string): Promise<null> => invoke<null>("plugin:fs-sync|delete_session_folder", { sessionId }),
  /** The vault's directory of one chat group (not created). */
  chatDir: (chatGroupId: string): Promise<string> => invoke<string>("plugin:fs-sync|chat_dir", { chatGroupId }),
  /** A directory of the vault by its folder path (not created). */
  entityDir: (dirName: string): Promise<string> => invoke<string>("plugin:fs-sync|entity_dir", { dirName }),
  /** The path of the session's recording (audio.mp3, audio.wav or audio.ogg), loadable by asset URL. */
  audioPath: (sessionId: string): Promise<string> => invoke<string>("plugin:fs-sync|audio_path", { sessionId }),
  /** Whether the session's folder holds a recording. */
  audioExist: (sessionId: string): Promise<boolean> => invoke<boolean>("plugin:fs-sync|audio_exist", { sessionId }),
  /** Whether the session's recording holds speech in any channel. */
  audioHasSpeech: (sessionId: string): Promise<boolean> => invoke<boolean>("plugin:fs-sync|audio_has_speech", { sessionId }),
  /** Copies the source session's recording into the target session; false when it has none. */
  audioCopy: (sourceSessionId: string, targetSessionId: string): Promise<boolean> => invoke<boolean>("plugin:fs-sync|audio_copy", { sourceSessionId, targetSessionId }),
  /** Removes all audio of the session (recording, temporary and channel files, recovery folder, marker); true when a recording or a recovery folder was there. */
  audioDelete: (sessionId: string): Promise<boolean> => invoke<boolean>("plugin:fs-sync|audio_delete", { sessionId }),
  /** The recording's file name, content type, size and SHA-256; null without a recording. */
  audioMetadata: (sessionId: string): Promise<AudioFileMetadata | null> => invoke<AudioFileMetadata | null>("plugin:fs-sync|audio_metadata", { sessionId }),
  /** The creation and last-write times and the audio duration (null when not known) of a file of the vault or one the page was given. */
  audioSourceMetadata: (sourcePath: string): Promise<AudioSourceMetadata> => invoke<AudioSourceMetadata>("plugin:fs-sync|audio_source_metadata", { sourcePath }),
  /** Removes the audio of session folders that neither the page nor the database keeps (a session deleted less than the retention ago is kept), that hold no _meta.json and whose newest audio is older than the retention; the folders' names. */
  audioDeleteOrphanedExpired: (knownSessionIds: string[], retentionMs: number, nowMs: number): Promise<string[]> => invoke<string[]>("plugin:fs-sync|audio_delete_orphaned_expired", { knownSessionIds, retentionMs, nowMs }),
  /** Converts the audio file at `sourcePath` (one of the vault, or one the user chose in this window's file dialog) into the session's audio.mp3; answers its path. */
  audioImport: (sessionId: string, sourcePath: string): Promise<string> => invoke<string>("plugin:fs-sync|audio_import", { sessionId, sourcePath }),
  /** Writes the uploaded bytes to a temporary file in the session's folder and imports them as its audio.mp3; `filename` and `contentType` only name the temporary file. */
  audioImportData: (sessionId: string, data: number[], filename: string, contentType: string | null): Promise<string> => invoke<string>("plugin:fs-sync|audio_import_data", { sessionId, data, filename, contentType }),
  /** Stores a file in the session's attachments under a free name; loadable by asset URL. */
  attachmentSave: (sessionId: string, data: number[], filename: string): Promise<AttachmentSaveResult> => invoke<AttachmentSaveResult>("plugin:fs-sync|attachment_save", { sessionId, data, filename }),
  /** The session's attachments, each loadable by asset URL. */
  attachmentList: (sessionId: string): Promise<AttachmentInfo[]> => invoke<AttachmentInfo[]>("plugin:fs-sync|attachment_list", { sessionId }),
  /** The bytes of one attachment of the session. */
  attachmentRead: (sessionId: string, attachmentId: string): Promise<number[]> => invoke<number[]>("plugin:fs-sync|attachment_read", { sessionId, attachmentId }),
  /** Removes one attachment of the session; a missing one is no failure. */
  attachmentRemove: (sessionId: string, attachmentId: string): Promise<null> => invoke<null>("plugin:fs-sync|attachment_remove", { sessionId, attachmentId }),
  /** Stores a file in the folder's materials under a free name. */
  folderAttachmentSave: (folderPath: string, data: number[], filename: string): Promise<AttachmentSaveResult> => invoke<AttachmentSaveResult>("plugin:fs-sync|folder_attachment_save", { folderPath, data, filename }),
  /** The folder's materials. */
  folderAttachmentList: (folderPath: string): Promise<AttachmentInfo[]> => invoke<AttachmentInfo[]>("plugin:fs-sync|folder_attachment_list", { folderPath }),
  /** The bytes of one material file of the folder. */
  folderAttachmentRead: (folderPath: string, attachmentId: string): Promise<number[]> => invoke<number[]>("plugin:fs-sync|folder_attachment_read", { folderPath, attachmentId }),
  /** Removes one material file of the folder; a missing one is no failure. */
  folderAttachmentRemove: (folderPath: string, attachmentId: string): Promise<null> => invoke<null>("plugin:fs-sync|folder_attachment_remove", { folderPath, attachmentId }),
};

export const fsSyncEvents = {
  /** The progress of one audio import into a session's audio.mp3. */
  audioImportEvent: typedEvent<AudioImportEvent>("plugin:fs-sync:audio-import-event"),
};

export const fs2Commands = {
  /** The whole text of a file in the vault's folders. */
  readTextFile: (path: string): Promise<string> => invoke<string>("plugin:fs2|read_text_file", { path }),
  /** Writes a text file in the vault's folders or at a file chosen in the save dialog, replacing it whole, or as a new Markdown file in the export folder (the first free name, "<name> (2).md" and so on, when one is taken); answers the path written. */
  writeTextFile: (path: string, content: string): Promise<string> => invoke<string>("plugin:fs2|write_text_file", { path, content }),
  /** Removes a file, a link or a folder with its contents below the vault's folders (never one of those folders). */
  remove: (path: string): Promise<null> => invoke<null>("plugin:fs2|remove", { path }),
};

export const osCommands = {
  platform: (): Promise<string> => invoke<string>("plugin:os|platform", {}),
  family: (): Promise<string> => invoke<string>("plugin:os|family", {}),
  arch: (): Promise<string> => invoke<string>("plugin:os|arch", {}),
  version: (): Promise<string> => invoke<string>("plugin:os|version", {}),
  hostname: (): Promise<string> => invoke<string>("plugin:os|hostname", {}),
  locale: (): Promise<string | null> => invoke<string | null>("plugin:os|locale", {}),
};

export const export_Commands = {
  /** Typesets a meeting's memo, notes and transcript as an A4 PDF and writes it to `path`: a ".pdf" file chosen in the save dialog (replaced when it exists), or a new file directly in the export folder (the first free name, "<name> (2).pdf" and so on, when one is taken). Answers the path written. */
  export_: (path: string, input: ExportInput): Promise<string> => invoke<string>("plugin:export|export", { path, input }),
  /** Makes `path`, a folder the user chose in this window's folder dialog, or the folder of a file the user chose in its save dialog, the export folder; answers the folder. */
  keepExportFolder: (path: string): Promise<string> => invoke<string>("plugin:export|keep_export_folder", { path }),
  /** Forgets the export folder: each export asks where to save it again. */
  clearExportFolder: (): Promise<null> => invoke<null>("plugin:export|clear_export_folder", {}),
  /** Typesets a meeting as an A4 PDF for the page to download: the file `fileName` in a folder of its own among the app's temporary files, loadable by asset URL; answers its path. */
  exportDownload: (fileName: string, input: ExportInput): Promise<string> => invoke<string>("plugin:export|export_download", { fileName, input }),
};

export const processCommands = {
  exit: (code: number): Promise<null> => invoke<null>("plugin:process|exit", { code }),
  restart: (): Promise<null> => invoke<null>("plugin:process|restart", {}),
};

export const localAuthCommands = {
  available: (): Promise<boolean> => invoke<boolean>("plugin:local-auth|available", {}),
  authenticate: (reason: string): Promise<boolean> => invoke<boolean>("plugin:local-auth|authenticate", { reason }),
};

export const miscCommands = {
  /** Platform, architecture, memory, operating system, versions and the caller's locale. */
  getDeviceInfo: (locale: string | null): Promise<DeviceInfo> => invoke<DeviceInfo>("plugin:misc|get_device_info", { locale }),
  /** The commit the build was made from. */
  getGitHash: (): Promise<string> => invoke<string>("plugin:misc|get_git_hash", {}),
  /** The stable identifier of this device for the cloud services. */
  getFingerprint: (): Promise<string> => invoke<string>("plugin:misc|get_fingerprint", {}),
  /** The resident memory of the application's process in bytes. */
  getProcessMemoryBytes: (): Promise<number> => invoke<number>("plugin:misc|get_process_memory_bytes", {}),
  /** Markdown as sanitised HTML in the house style, with in-app mention links. */
  opinionatedMdToHtml: (text: string): Promise<string> => invoke<string>("plugin:misc|opinionated_md_to_html", { text }),
};

export const templateCommands = {
  /** The text of a built-in prompt for its input record. */
  render: (tpl: Template): Promise<string> => invoke<string>("plugin:template|render", { tpl }),
  /** A template the user wrote, rendered with `ctx` as its variables, without leading and trailing white space. */
  renderCustom: (templateContent: string, ctx: Record<string, unknown>): Promise<string> => invoke<string>("plugin:template|render_custom", { templateContent, ctx }),
  /** The built-in source of a prompt the user may edit. */
  getTemplateSource: (template: EditableTemplate): Promise<string> => invoke<string>("plugin:template|get_template_source", { template }),
};

export const httpCommands = {
  /** Sends an HTTP request and answers once the reply's head is in; its body is read with fetch_read_body. */
  fetch: (request: FetchRequest): Promise<FetchResponse> => invoke<FetchResponse>("plugin:http|fetch", { request }),
  /** The next piece of a request's body (Base64), and whether it was the last. */
  fetchReadBody: (rid: number): Promise<BodyChunk> => invoke<BodyChunk>("plugin:http|fetch_read_body", { rid }),
  /** Ends a request and drops what is left of its body; a request already ended is no error. */
  fetchCancel: (rid: number): Promise<null> => invoke<null>("plugin:http|fetch_cancel", { rid }),
};

export const detectCommands = {
  listInstalledApplications: (): Promise<InstalledApp[]> => invoke<InstalledApp[]>("plugin:detect|list_installed_applications", {}),
  getInstalledApplicationIcons: (appIds: string[]): Promise<InstalledApplicationIcon[]> => invoke<InstalledApplicationIcon[]>("plugin:detect|get_installed_application_icons", { appIds }),
  listMicUsingApplications: (): Promise<InstalledApp[]> => invoke<InstalledApp[]>("plugin:detect|list_mic_using_applications", {}),
  setRespectDoNotDisturb: (enabled: boolean): Promise<null> => invoke<null>("plugin:detect|set_respect_do_not_disturb", { enabled }),
  setIgnoredBundleIds: (bundleIds: string[]): Promise<null> => invoke<null>("plugin:detect|set_ignored_bundle_ids", { bundleIds }),
  setIncludedBundleIds: (bundleIds: string[]): Promise<null> => invoke<null>("plugin:detect|set_included_bundle_ids", { bundleIds }),
  listDefaultIgnoredBundleIds: (): Promise<string[]> => invoke<string[]>("plugin:detect|list_default_ignored_bundle_ids", {}),
  inspectMeetingAccessibility: (): Promise<MeetingAccessibilityInspection[]> => invoke<MeetingAccessibilityInspection[]>("plugin:detect|inspect_meeting_accessibility", {}),
  sendMeetingChatMessage: (message: string, micActiveBundleIds: string[]): Promise<MeetingChatSendResult> => invoke<MeetingChatSendResult>("plugin:detect|send_meeting_chat_message", { message, micActiveBundleIds }),
  captureMeetingChatMessages: (): Promise<MeetingChatCaptureResult> => invoke<MeetingChatCaptureResult>("plugin:detect|capture_meeting_chat_messages", {}),
  getPreferredLanguages: (): Promise<string[]> => invoke<string[]>("plugin:detect|get_preferred_languages", {}),
  getCurrentLocaleIdentifier: (): Promise<string> => invoke<string>("plugin:detect|get_current_locale_identifier", {}),
  setMicActiveThreshold: (secs: number): Promise<null> => invoke<null>("plugin:detect|set_mic_active_threshold", { secs }),
};

export const detectEvents = {
  /** What meeting detection noticed: microphone use and its end. */
  detectEvent: typedEvent<DetectEvent>("plugin:detect:detect-event"),
};

export const notificationCommands = {
  showNotification: (v: Notification): Promise<null> => invoke<null>("plugin:notification|show_notification", { v }),
  clearNotifications: (): Promise<null> => invoke<null>("plugin:notification|clear_notifications", {}),
};

export const notificationEvents = {
  /** What the user did with a notification. */
  notificationEvent: typedEvent<NotificationEvent>("plugin:notification:notification-event"),
};

export const notifyEvents = {
  /** A file of the vault changed outside the app (its vault-relative path). */
  fileChanged: typedEvent<FileChanged>("plugin:notify:file-changed"),
};

export const overlayCommands = {
  setFakeWindowBounds: (name: string, bounds: OverlayBound): Promise<null> => invoke<null>("plugin:overlay|set_fake_window_bounds", { name, bounds }),
  removeFakeWindow: (name: string): Promise<null> => invoke<null>("plugin:overlay|remove_fake_window", { name }),
};

export const clipboardManagerCommands = {
  writeText: (text: string): Promise<null> => invoke<null>("plugin:clipboard-manager|write_text", { text }),
  readText: (): Promise<string | null> => invoke<string | null>("plugin:clipboard-manager|read_text", {}),
};

export const store2Commands = {
  /** Writes the whole store file from memory. */
  save: (): Promise<null> => invoke<null>("plugin:store2|save", {}),
  getStr: (scope: string, key: string): Promise<string | null> => invoke<string | null>("plugin:store2|get_str", { scope, key }),
  setStr: (scope: string, key: string, value: string): Promise<null> => invoke<null>("plugin:store2|set_str", { scope, key, value }),
  getBool: (scope: string, key: string): Promise<boolean | null> => invoke<boolean | null>("plugin:store2|get_bool", { scope, key }),
  setBool: (scope: string, key: string, value: boolean): Promise<null> => invoke<null>("plugin:store2|set_bool", { scope, key, value }),
  getNumber: (scope: string, key: string): Promise<number | null> => invoke<number | null>("plugin:store2|get_number", { scope, key }),
  setNumber: (scope: string, key: string, value: number): Promise<null> => invoke<null>("plugin:store2|set_number", { scope, key, value }),
  repairKeychainAccess: (): Promise<null> => invoke<null>("plugin:store2|repair_keychain_access", {}),
  getSecret: (scope: string, key: string): Promise<string | null> => invoke<string | null>("plugin:store2|get_secret", { scope, key }),
  /** Keeps the secret; gives where: "secret_service" (the Secret Service), "private_file" (a 0600 file in the app's data folder, where no Secret Service runs) or "memory" (tests). */
  setSecret: (scope: string, key: string, value: string): Promise<string> => invoke<string>("plugin:store2|set_secret", { scope, key, value }),
  /** Keeps secrets in private files (0600, in a 0700 folder of the app's data folder) from now on, in place of a keyring that stays locked, and after a restart too; secrets already in the keyring stay there. */
  keepSecretsInPrivateFile: (): Promise<null> => invoke<null>("plugin:store2|keep_secrets_in_private_file", {}),
  deleteSecret: (scope: string, key: string): Promise<null> => invoke<null>("plugin:store2|delete_secret", { scope, key }),
};

export const updater2Commands = {
  check: (): Promise<string | null> => invoke<string | null>("plugin:updater2|check", {}),
  download: (version: string): Promise<null> => invoke<null>("plugin:updater2|download", { version }),
  installAndRelaunch: (version: string): Promise<null> => invoke<null>("plugin:updater2|install_and_relaunch", { version }),
  isDownloaded: (version: string): Promise<boolean> => invoke<boolean>("plugin:updater2|is_downloaded", { version }),
  setAutomaticUpdatesEnabled: (enabled: boolean): Promise<null> => invoke<null>("plugin:updater2|set_automatic_updates_enabled", { enabled }),
  setMeetingActive: (active: boolean): Promise<null> => invoke<null>("plugin:updater2|set_meeting_active", { active }),
  maybeEmitUpdated: (): Promise<null> => invoke<null>("plugin:updater2|maybe_emit_updated", {}),
};

export const updater2Events = {
  /** A newer version is offered and not downloaded yet. */
  updateAvailableEvent: typedEvent<UpdateAvailableEvent>("plugin:updater2:update-available-event"),
  /** The download of a version starts. */
  updateDownloadingEvent: typedEvent<UpdateDownloadingEvent>("plugin:updater2:update-downloading-event"),
  /** One piece of the download arrived. */
  updateDownloadProgressEvent: typedEvent<UpdateDownloadProgressEvent>("plugin:updater2:update-download-progress-event"),
  /** The download of a version failed. */
  updateDownloadFailedEvent: typedEvent<UpdateDownloadFailedEvent>("plugin:updater2:update-download-failed-event"),
  /** A version is downloaded and can be installed. */
  updateReadyEvent: typedEvent<UpdateReadyEvent>("plugin:updater2:update-ready-event"),
  /** This run is the first of a new version. */
  updatedEvent: typedEvent<UpdatedEvent>("plugin:updater2:updated-event"),
};

export const crvnTrayCommands = {
  setTrayIconVisible: (visible: boolean): Promise<null> => invoke<null>("plugin:crvn-tray|set_tray_icon_visible", { visible }),
  setTraySchedule: (events: TrayScheduleEvent[]): Promise<null> => invoke<null>("plugin:crvn-tray|set_tray_schedule", { events }),
  setTrayRecordingTitle: (title: string | null): Promise<null> => invoke<null>("plugin:crvn-tray|set_tray_recording_title", { title }),
};

export const settingsCommands = {
  /** The path of settings.json in the base directory fixed at start-up. */
  settingsPath: (): Promise<string> => invoke<string>("plugin:settings|settings_path", {}),
  /** The settings document ({} when there is none). */
  load: (): Promise<unknown> => invoke<unknown>("plugin:settings|load", {}),
  /** Replaces the top-level members named in `settings` (an object: anything else is refused) and writes the document; the members only the user or the back end sets (`hooks`, `hosts`, the export folder, the relay's address, sync's source and the providers' addresses) stay as stored. */
  save: (settings: unknown): Promise<null> => invoke<null>("plugin:settings|save", { settings }),
  /** The global base directory, resolved anew and created when missing. */
  globalBase: (): Promise<string> => invoke<string>("plugin:settings|global_base", {}),
  /** The base directory fixed at start-up. */
  vaultBase: (): Promise<string> => invoke<string>("plugin:settings|vault_base", {}),
  /** Sets a provider's server address (`setting` stt_base_urls or llm_base_urls) or the Bedrock region (bedrock_region); an address other than the provider's own is set only once the user confirmed it outside the page. Answers the value stored. */
  setProviderAddress: (setting: string, provider: string, address: string): Promise<string> => invoke<string>("plugin:settings|set_provider_address", { setting, provider, address }),
};

export const sfxCommands = {
  /** Plays a sound effect from its start (the background music loops). */
  play: (sfx: AppSounds): Promise<null> => invoke<null>("plugin:sfx|play", { sfx }),
  /** Stops a sound effect; nothing happens when it is not playing. */
  stop: (sfx: AppSounds): Promise<null> => invoke<null>("plugin:sfx|stop", { sfx }),
  /** Sets the linear gain of a playing sound effect. */
  setVolume: (sfx: AppSounds, volume: number): Promise<null> => invoke<null>("plugin:sfx|set_volume", { sfx, volume }),
};

export const brevantoCommands = {
  status: async (): Promise<Result<Status, string>> => {
    try {
      return { status: "ok", data: await invoke<Status>("plugin:brevanto|status", {}) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  enroll: async (inviteCode: string, userName: string, deviceName: string): Promise<Result<Status, string>> => {
    try {
      return { status: "ok", data: await invoke<Status>("plugin:brevanto|enroll", { inviteCode, userName, deviceName }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  uploadNow: async (): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|upload_now", {}) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** The transcription and language model setups the team provides, if any. */
  teamConfig: async (): Promise<Result<TeamConfig, string>> => {
    try {
      return { status: "ok", data: await invoke<TeamConfig>("plugin:brevanto|team_config", {}) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Records on the backend that this install's user accepted the terms. */
  acceptTerms: async (version: string, statement: string, acceptedAt: string): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|accept_terms", { version, statement, acceptedAt }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  members: async (): Promise<Result<Member[], string>> => {
    try {
      return { status: "ok", data: await invoke<Member[]>("plugin:brevanto|members", {}) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Invites teammates to the call recorded in `session_id`, once the user confirmed it outside the page, and tags that session as the meeting's host recording. */
  invite: async (sessionId: string, inviteeUserIds: string[]): Promise<Result<string, string>> => {
    try {
      return { status: "ok", data: await invoke<string>("plugin:brevanto|invite", { sessionId, inviteeUserIds }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** The shown, unanswered invite with this id, if any. */
  pendingInvite: async (inviteId: string): Promise<Result<PendingInvite | null, string>> => {
    try {
      return { status: "ok", data: await invoke<PendingInvite | null>("plugin:brevanto|pending_invite", { inviteId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Accepts an invite. Returns it with its meeting id so the app can create the recording and tag it with `tag_guest_session`. */
  acceptInvite: async (inviteId: string): Promise<Result<PendingInvite, string>> => {
    try {
      return { status: "ok", data: await invoke<PendingInvite>("plugin:brevanto|accept_invite", { inviteId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  declineInvite: async (inviteId: string, busy: boolean): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|decline_invite", { inviteId, busy }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  tagGuestSession: async (sessionId: string, meetingId: string, hostUserId: string): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|tag_guest_session", { sessionId, meetingId, hostUserId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** The meeting a session hosts or joined, from its `meeting.json`. */
  sessionMeeting: async (sessionId: string): Promise<Result<MeetingFile | null, string>> => {
    try {
      return { status: "ok", data: await invoke<MeetingFile | null>("plugin:brevanto|session_meeting", { sessionId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Tells the backend (on the next poll, sent right away) which session this device is recording, if any, so teammates cannot invite it into another call meanwhile and can link their recordings to it afterwards. */
  setRecording: async (sessionId: string | null, startedAtMs: number | null): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|set_recording", { sessionId, startedAtMs }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Reports a finished recording; returns teammates whose recordings overlapped it, most likely the same call first. */
  finishRecording: async (sessionId: string, startedAtMs: number, endedAtMs: number): Promise<Result<OverlappingRecording[], string>> => {
    try {
      return { status: "ok", data: await invoke<OverlappingRecording[]>("plugin:brevanto|finish_recording", { sessionId, startedAtMs, endedAtMs }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  /** Puts this session and a teammate's overlapping recording in one meeting, once the user confirmed it outside the page. */
  linkRecording: async (sessionId: string, otherUserId: string, otherSessionId: string): Promise<Result<MeetingFile, string>> => {
    try {
      return { status: "ok", data: await invoke<MeetingFile>("plugin:brevanto|link_recording", { sessionId, otherUserId, otherSessionId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  inviteStatus: async (meetingId: string): Promise<Result<InviteStatusEntry[], string>> => {
    try {
      return { status: "ok", data: await invoke<InviteStatusEntry[]>("plugin:brevanto|invite_status", { meetingId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
  cancelInvites: async (meetingId: string): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:brevanto|cancel_invites", { meetingId }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
};

export const shortcutCommands = {
  registerHotkey: (hotkey: HotKey, options: Options): Promise<null> => invoke<null>("plugin:shortcut|register_hotkey", { hotkey, options }),
  unregisterHotkey: (): Promise<null> => invoke<null>("plugin:shortcut|unregister_hotkey", {}),
  configure: (shortcut: string | null): Promise<null> => invoke<null>("plugin:shortcut|configure", { shortcut }),
  validate: (shortcut: string): Promise<null> => invoke<null>("plugin:shortcut|validate", { shortcut }),
  setActive: (active: boolean): Promise<null> => invoke<null>("plugin:shortcut|set_active", { active }),
};

export const shortcutEvents = {
  shortcutEvent: typedEvent<ShortcutEvent>("plugin:shortcut:shortcut-event"),
};

export const dictationCommands = {
  show: (): Promise<null> => invoke<null>("plugin:dictation|show", {}),
  hide: (): Promise<null> => invoke<null>("plugin:dictation|hide", {}),
  setPhase: (phase: Phase): Promise<null> => invoke<null>("plugin:dictation|set_phase", { phase }),
  updateAmplitude: (amplitude: number): Promise<null> => invoke<null>("plugin:dictation|update_amplitude", { amplitude }),
  startRecording: (microphoneDevice: string | null, owner: string): Promise<null> => invoke<null>("plugin:dictation|start_recording", { microphoneDevice, owner }),
  startSystemRecording: (microphoneDevice: string | null, owner: string, preview: PreviewConfig | null, updates: Channel<RecordingUpdate>): Promise<null> => invoke<null>("plugin:dictation|start_system_recording", { microphoneDevice, owner, preview, updates }),
  stopRecording: (owner: string): Promise<RecordedAudio> => invoke<RecordedAudio>("plugin:dictation|stop_recording", { owner }),
  cancelRecording: (owner: string): Promise<null> => invoke<null>("plugin:dictation|cancel_recording", { owner }),
  discardRecording: (filePath: string): Promise<null> => invoke<null>("plugin:dictation|discard_recording", { filePath }),
  captureTarget: (): Promise<string> => invoke<string>("plugin:dictation|capture_target", {}),
  insertText: (target: string, text: string): Promise<null> => invoke<null>("plugin:dictation|insert_text", { target, text }),
};

export const windowsCommands = {
  windowShow: (window: AppWindow): Promise<null> => invoke<null>("plugin:windows|window_show", { window }),
  windowHide: (window: AppWindow): Promise<null> => invoke<null>("plugin:windows|window_hide", { window }),
  windowDestroy: (window: AppWindow): Promise<null> => invoke<null>("plugin:windows|window_destroy", { window }),
  windowNavigate: (window: AppWindow, path: string): Promise<null> => invoke<null>("plugin:windows|window_navigate", { window, path }),
  windowEmitNavigate: (window: AppWindow, event: Navigate): Promise<null> => invoke<null>("plugin:windows|window_emit_navigate", { window, event }),
  windowIsExists: (window: AppWindow): Promise<boolean> => invoke<boolean>("plugin:windows|window_is_exists", { window }),
  windowIsOccluded: (window: AppWindow): Promise<boolean> => invoke<boolean>("plugin:windows|window_is_occluded", { window }),
  webviewHealthAck: (requestId: string): Promise<null> => invoke<null>("plugin:windows|webview_health_ack", { requestId }),
  webviewHealthReady: (): Promise<null> => invoke<null>("plugin:windows|webview_health_ready", {}),
  windowSetFrameAnimated: (window: AppWindow, anchor: Anchor, width: number, height: number): Promise<null> => invoke<null>("plugin:windows|window_set_frame_animated", { window, anchor, width, height }),
  windowSaveFrame: (window: AppWindow): Promise<null> => invoke<null>("plugin:windows|window_save_frame", { window }),
  windowRestoreFrameAnimated: (window: AppWindow): Promise<null> => invoke<null>("plugin:windows|window_restore_frame_animated", { window }),
  windowExpandWidth: (expansionPx: number, maxCurrentWidth: number | null, checkMonitorSpace: boolean, expandLeft: boolean, restoreOnClose: boolean): Promise<null> => invoke<null>("plugin:windows|window_expand_width", { expansionPx, maxCurrentWidth, checkMonitorSpace, expandLeft, restoreOnClose }),
  windowRestoreWidth: (): Promise<null> => invoke<null>("plugin:windows|window_restore_width", {}),
  setShowAppInDock: (show: boolean): Promise<null> => invoke<null>("plugin:windows|set_show_app_in_dock", { show }),
  floatingBarShow: (): Promise<null> => invoke<null>("plugin:windows|floating_bar_show", {}),
  floatingBarHide: (): Promise<null> => invoke<null>("plugin:windows|floating_bar_hide", {}),
  floatingBarUpdate: (state: FloatingBarState): Promise<null> => invoke<null>("plugin:windows|floating_bar_update", { state }),
  floatingBarUpdateAmplitude: (amplitude: number): Promise<null> => invoke<null>("plugin:windows|floating_bar_update_amplitude", { amplitude }),
  floatingBarFitContent: (width: number, height: number): Promise<null> => invoke<null>("plugin:windows|floating_bar_fit_content", { width, height }),
  floatingBarCurrentState: (): Promise<FloatingBarState | null> => invoke<FloatingBarState | null>("plugin:windows|floating_bar_current_state", {}),
  liveCaptionShow: (): Promise<null> => invoke<null>("plugin:windows|live_caption_show", {}),
  liveCaptionHide: (): Promise<null> => invoke<null>("plugin:windows|live_caption_hide", {}),
  liveCaptionUpdate: (state: LiveCaptionState): Promise<null> => invoke<null>("plugin:windows|live_caption_update", { state }),
  liveCaptionCurrentState: (): Promise<LiveCaptionState | null> => invoke<LiveCaptionState | null>("plugin:windows|live_caption_current_state", {}),
  /** Lets the window system move the calling window with the pointer, from a press on its drag handle. Nothing moves in headless mode. */
  windowBeginMoveDrag: (): Promise<null> => invoke<null>("plugin:windows|window_begin_move_drag", {}),
};

export const windowsEvents = {
  navigate: typedEvent<Navigate>("plugin:windows:navigate"),
  windowDestroyed: typedEvent<WindowDestroyed>("plugin:windows:window-destroyed"),
  openTab: typedEvent<OpenTab>("plugin:windows:open-tab"),
  visibilityEvent: typedEvent<VisibilityEvent>("plugin:windows:visibility-event"),
  webviewHealthCheck: typedEvent<WebviewHealthCheck>("plugin:windows:webview-health-check"),
  floatingBarStop: typedEvent<FloatingBarStop>("plugin:windows:floating-bar-stop"),
  floatingBarDictationAction: typedEvent<FloatingBarDictationAction>("plugin:windows:floating-bar-dictation-action"),
  floatingBarOpenMain: typedEvent<FloatingBarOpenMain>("plugin:windows:floating-bar-open-main"),
  floatingBarOverlayState: typedEvent<FloatingBarOverlayState>("plugin:windows:floating-bar-overlay-state"),
  floatingBarOverlayAmplitude: typedEvent<FloatingBarOverlayAmplitude>("plugin:windows:floating-bar-overlay-amplitude"),
  liveCaptionOverlayState: typedEvent<LiveCaptionOverlayState>("plugin:windows:live-caption-overlay-state"),
  floatingBarSettingsChange: typedEvent<FloatingBarSettingsChange>("plugin:windows:floating-bar-settings-change"),
};

export const jsCommands = {
  /** Evaluates a script in an engine of its own and answers its completion value as text. */
  eval: (code: string): Promise<string> => invoke<string>("plugin:js|eval", { code }),
};

export const transcriptionCommands = {
  setMediaPauseEnabled: (enabled: boolean): Promise<null> => invoke<null>("plugin:transcription|set_media_pause_enabled", { enabled }),
  startCapture: (params: CaptureParams): Promise<null> => invoke<null>("plugin:transcription|start_capture", { params }),
  stopCapture: (): Promise<null> => invoke<null>("plugin:transcription|stop_capture", {}),
  updateCaptureConfig: (update: CaptureConfigUpdate): Promise<null> => invoke<null>("plugin:transcription|update_capture_config", { update }),
  getCaptureState: (): Promise<CaptureState> => invoke<CaptureState>("plugin:transcription|get_capture_state", {}),
  getCaptureSnapshot: (): Promise<CaptureSnapshot> => invoke<CaptureSnapshot>("plugin:transcription|get_capture_snapshot", {}),
  listMicrophoneDevices: (): Promise<string[]> => invoke<string[]>("plugin:transcription|list_microphone_devices", {}),
  getCurrentMicrophoneDevice: (): Promise<string | null> => invoke<string | null>("plugin:transcription|get_current_microphone_device", {}),
  setMicMuted: (muted: boolean): Promise<null> => invoke<null>("plugin:transcription|set_mic_muted", { muted }),
  getMicMuted: (): Promise<boolean> => invoke<boolean>("plugin:transcription|get_mic_muted", {}),
  updateCaptureCredentials: (sessionId: string, apiKey: string): Promise<null> => invoke<null>("plugin:transcription|update_capture_credentials", { sessionId, apiKey }),
  listCaptureAudioChunks: (sessionId: string): Promise<RecoveryAudioChunk[]> => invoke<RecoveryAudioChunk[]>("plugin:transcription|list_capture_audio_chunks", { sessionId }),
  getCaptureAudioCleanupStatus: (): Promise<unknown> => invoke<unknown>("plugin:transcription|get_capture_audio_cleanup_status", {}),
  acknowledgeCaptureAudioCleanupStatus: (sessionId: string, error: string): Promise<null> => invoke<null>("plugin:transcription|acknowledge_capture_audio_cleanup_status", { sessionId, error }),
  acknowledgeCaptureAudioChunk: (sessionId: string, chunkId: string): Promise<null> => invoke<null>("plugin:transcription|acknowledge_capture_audio_chunk", { sessionId, chunkId }),
  isSupportedLanguagesLive: (provider: string, model: string | null, languages: string[]): Promise<boolean> => invoke<boolean>("plugin:transcription|is_supported_languages_live", { provider, model, languages }),
  suggestProvidersForLanguagesLive: (languages: string[]): Promise<string[]> => invoke<string[]>("plugin:transcription|suggest_providers_for_languages_live", { languages }),
  listDocumentedLanguageCodesLive: (): Promise<string[]> => invoke<string[]>("plugin:transcription|list_documented_language_codes_live", {}),
  isSupportedLanguagesBatch: (provider: string, model: string | null, languages: string[]): Promise<boolean> => invoke<boolean>("plugin:transcription|is_supported_languages_batch", { provider, model, languages }),
  suggestProvidersForLanguagesBatch: (languages: string[]): Promise<string[]> => invoke<string[]>("plugin:transcription|suggest_providers_for_languages_batch", { languages }),
  listDocumentedLanguageCodesBatch: (): Promise<string[]> => invoke<string[]>("plugin:transcription|list_documented_language_codes_batch", {}),
  renderTranscriptSegments: (params: RenderTranscriptRequest): Promise<RenderedTranscriptSegment[]> => invoke<RenderedTranscriptSegment[]>("plugin:transcription|render_transcript_segments", { params }),
  parseSubtitle: (path: string): Promise<Subtitle> => invoke<Subtitle>("plugin:transcription|parse_subtitle", { path }),
  exportToVtt: (sessionId: string, words: VttWord[]): Promise<string> => invoke<string>("plugin:transcription|export_to_vtt", { sessionId, words }),
  startTranscription: (params: TranscriptionParams): Promise<null> => invoke<null>("plugin:transcription|start_transcription", { params }),
  stopTranscription: (sessionId: string): Promise<null> => invoke<null>("plugin:transcription|stop_transcription", { sessionId }),
  extractVoiceprintCandidates: (sessionId: string, transcriptId: string, audioPath: string): Promise<number> => invoke<number>("plugin:transcription|extract_voiceprint_candidates", { sessionId, transcriptId, audioPath }),
  promoteVoiceprintCandidates: (transcriptId: string, speakerChannel: number, speakerIndex: number | null, humanId: string): Promise<number> => invoke<number>("plugin:transcription|promote_voiceprint_candidates", { transcriptId, speakerChannel, speakerIndex, humanId }),
  cleanupExpiredVoiceprintCandidates: (): Promise<number> => invoke<number>("plugin:transcription|cleanup_expired_voiceprint_candidates", {}),
};

export const transcriptionEvents = {
  captureLifecycleEvent: typedEvent<CaptureLifecycleEvent>("plugin:transcription:capture-lifecycle-event"),
  captureStatusEvent: typedEvent<CaptureStatusEvent>("plugin:transcription:capture-status-event"),
  captureDataEvent: typedEvent<CaptureDataEvent>("plugin:transcription:capture-data-event"),
  transcriptionEvent: typedEvent<TranscriptionEvent>("plugin:transcription:transcription-event"),
};

export const searchCommands = {
  /** Sessions, people and organizations holding the query's words, best match first, with highlights. */
  search: (query: SearchQuery): Promise<SearchResults> => invoke<SearchResults>("plugin:search|search", { query }),
  /** Whether the search index is there, is being rebuilt, and how many entities wait to be indexed. */
  searchStatus: (): Promise<SearchStatus> => invoke<SearchStatus>("plugin:search|search_status", {}),
};

export const audioPriorityCommands = {
  /** The active input devices in the audio server's order. */
  listInputDevices: (): Promise<AudioDevice[]> => invoke<AudioDevice[]>("plugin:audio-priority|list_input_devices", {}),
  /** The active output devices in the audio server's order. */
  listOutputDevices: (): Promise<AudioDevice[]> => invoke<AudioDevice[]>("plugin:audio-priority|list_output_devices", {}),
  /** Makes the device the system-wide default of its direction. */
  setDefaultInputDevice: (deviceId: string): Promise<null> => invoke<null>("plugin:audio-priority|set_default_input_device", { deviceId }),
  /** Makes the device the system-wide default of its direction. */
  setDefaultOutputDevice: (deviceId: string): Promise<null> => invoke<null>("plugin:audio-priority|set_default_output_device", { deviceId }),
  /** The saved order of input device ids. */
  getInputPriorities: (): Promise<string[]> => invoke<string[]>("plugin:audio-priority|get_input_priorities", {}),
  /** The saved order of output device ids. */
  getOutputPriorities: (): Promise<string[]> => invoke<string[]>("plugin:audio-priority|get_output_priorities", {}),
  /** Merges the order into the saved input order. */
  saveInputPriorities: (priorities: string[]): Promise<null> => invoke<null>("plugin:audio-priority|save_input_priorities", { priorities }),
  /** Merges the order into the saved output order. */
  saveOutputPriorities: (priorities: string[]): Promise<null> => invoke<null>("plugin:audio-priority|save_output_priorities", { priorities }),
};

export const localLlmCommands = {
  /** The directory of the downloaded model files. */
  modelsDir: (): Promise<string> => invoke<string>("plugin:local-llm|models_dir", {}),
  /** The catalogue of downloadable models. */
  listSupportedModel: (): Promise<ModelInfo[]> => invoke<ModelInfo[]>("plugin:local-llm|list_supported_model", {}),
  /** The catalogue models whose file is downloaded (present with its exact size). */
  listDownloadedModel: (): Promise<GgufLlmModel[]> => invoke<GgufLlmModel[]>("plugin:local-llm|list_downloaded_model", {}),
  /** Model files the user brought: none on this platform. */
  listCustomModels: (): Promise<CustomModelInfo[]> => invoke<CustomModelInfo[]>("plugin:local-llm|list_custom_models", {}),
  /** Starts downloading a catalogue model; the channel gets 0 to 99, then 100 or -1. */
  downloadModel: (model: GgufLlmModel, channel: Channel<unknown>): Promise<null> => invoke<null>("plugin:local-llm|download_model", { model, channel }),
  /** Cancels the model's download: true when one was in flight. */
  cancelDownload: (model: GgufLlmModel): Promise<boolean> => invoke<boolean>("plugin:local-llm|cancel_download", { model }),
  /** Whether the model's download is in flight. */
  isModelDownloading: (model: GgufLlmModel): Promise<boolean> => invoke<boolean>("plugin:local-llm|is_model_downloading", { model }),
  /** Whether the model's file is present at its exact size. */
  isModelDownloaded: (model: GgufLlmModel): Promise<boolean> => invoke<boolean>("plugin:local-llm|is_model_downloaded", { model }),
  /** Deletes a downloaded model's file (a download of it in flight is cancelled first). */
  deleteModel: (model: GgufLlmModel): Promise<null> => invoke<null>("plugin:local-llm|delete_model", { model }),
  /** The local model server's address: none on this platform. */
  serverUrl: (): Promise<string | null> => invoke<string | null>("plugin:local-llm|server_url", {}),
  /** Whether the operating system's own language model can be used. */
  foundationModelAvailability: (): Promise<FoundationModelAvailability> => invoke<FoundationModelAvailability>("plugin:local-llm|foundation_model_availability", {}),
  /** Announces a generation by its id. */
  foundationModelBegin: (requestId: string): Promise<null> => invoke<null>("plugin:local-llm|foundation_model_begin", { requestId }),
  /** Cancels a generation by its id. */
  foundationModelCancel: (requestId: string): Promise<null> => invoke<null>("plugin:local-llm|foundation_model_cancel", { requestId }),
  /** One generation by the operating system's own language model. */
  foundationModelGenerate: (request: FoundationModelRequest): Promise<FoundationModelResponse> => invoke<FoundationModelResponse>("plugin:local-llm|foundation_model_generate", { request }),
};

export const localSttCommands = {
  /** The directory of the local speech models. */
  modelsDir: (): Promise<string> => invoke<string>("plugin:local-stt|models_dir", {}),
  /** Where the on-device engine keeps a Sorvel model. */
  sorvelModelDir: (model: LocalModel): Promise<string> => invoke<string>("plugin:local-stt|sorvel_model_dir", { model }),
  /** Whether the model is on disk (or ready in its engine). */
  isModelDownloaded: (model: LocalModel): Promise<boolean> => invoke<boolean>("plugin:local-stt|is_model_downloaded", { model }),
  /** Whether the model is being downloaded. */
  isModelDownloading: (model: LocalModel): Promise<boolean> => invoke<boolean>("plugin:local-stt|is_model_downloading", { model }),
  /** Starts the model's download; progress comes as the download-progress-payload event. */
  downloadModel: (model: LocalModel): Promise<null> => invoke<null>("plugin:local-stt|download_model", { model }),
  /** Cancels the model's download: true when a file download was in flight. */
  cancelDownload: (model: LocalModel): Promise<boolean> => invoke<boolean>("plugin:local-stt|cancel_download", { model }),
  /** Deletes a downloaded model (a download of it in flight is cancelled first). */
  deleteModel: (model: LocalModel): Promise<null> => invoke<null>("plugin:local-stt|delete_model", { model }),
  /** The server that serves the model, if any. */
  getServerForModel: (model: LocalModel): Promise<ServerInfo | null> => invoke<ServerInfo | null>("plugin:local-stt|get_server_for_model", { model }),
  /** Each kind of local server and how it stands. */
  getServers: (): Promise<Record<string, ServerInfo>> => invoke<Record<string, ServerInfo>>("plugin:local-stt|get_servers", {}),
  /** Makes sure a server for the model runs; its address. */
  startServer: (model: LocalModel): Promise<string> => invoke<string>("plugin:local-stt|start_server", { model }),
  /** Stops the servers of the kind (both when none is given). */
  stopServer: (serverType: ServerType | null): Promise<boolean> => invoke<boolean>("plugin:local-stt|stop_server", { serverType }),
  /** The on-device speech models offered here. */
  listSupportedModels: (): Promise<SttModelInfo[]> => invoke<SttModelInfo[]>("plugin:local-stt|list_supported_models", {}),
  /** What a model file the user picked is. */
  inspectCustomModelPath: (path: string): Promise<CustomSttModelInfo> => invoke<CustomSttModelInfo>("plugin:local-stt|inspect_custom_model_path", { path }),
  /** Starts a server for a model file. */
  startServerForPath: (path: string): Promise<string> => invoke<string>("plugin:local-stt|start_server_for_path", { path }),
};

export const localSttEvents = {
  /** Where a local model's download stands. */
  downloadProgressPayload: typedEvent<DownloadProgressPayload>("plugin:local-stt:download-progress-payload"),
};

export const autostartCommands = {
  enable: (): Promise<null> => invoke<null>("plugin:autostart|enable", {}),
  disable: (): Promise<null> => invoke<null>("plugin:autostart|disable", {}),
  isEnabled: (): Promise<boolean> => invoke<boolean>("plugin:autostart|is_enabled", {}),
};

// Each provider's shipped address, used while the user set none of their own; generated from the back end's list.
export const shippedSttAddresses = {
  "deepgram": "https://api.deepgram.com/v1",
  "assemblyai": "https://streaming.assemblyai.com",
  "soniox": "https://stt-rt.soniox.com",
  "gladia": "https://api.gladia.io",
  "openai": "https://api.openai.com/v1",
  "elevenlabs": "https://api.elevenlabs.io",
} as const;
export const shippedLlmAddresses = {
  "openai": "https://api.openai.com/v1",
} as const;
/** The Bedrock region used while the user set none. */
export const shippedBedrockRegion = "us-east-1";
/** The Bedrock runtime endpoint of a region. */
export function shippedBedrockEndpoint(region: string): string {
  return "https://bedrock-runtime." + region + ".amazonaws.com";
}
