// Types of quarn_runner, as `require('quarn_runner')` gives it; index.d.mts
// re-exports them for `import`.

/** What a process tried to do with a path. */
export type RecordMode = 'Read' | 'Write' | 'ReadWrite' | 'ReadDir' | 'RenameTarget' | 'CreateDir';

/** One access of one traced process. */
export interface AccessRecord {
  /** The channel's slot, in the order the slots were claimed. */
  slot: number;
  mode: RecordMode;
  /** The path as the process spelled it. */
  path: string;
}

/** A request a tool inside the task sent on the runner pipe, or a connection the pipe refused. Never a variable's value. */
export interface PipeRequest {
  kind: 'ignoreInput' | 'ignoreOutput' | 'getEnv' | 'getEnvs' | 'refused';
  /** The task's pipe connections, counted from 1. */
  connection: number;
  /** ignore*: the declared path; getEnv: the name; getEnvs: the query; refused: the reason. */
  text: string;
  /** getEnv, getEnvs: whether the tool asked for it as a tracked input. */
  tracked?: boolean;
  /** getEnvs: how the query selects names. */
  queryKind?: 'text' | 'prefix';
}

export interface RunTaskOptions {
  /** The program and its arguments, passed on as they are, without a shell. */
  argv: string[];
  /** The task's working directory; this process's when absent. */
  cwd?: string;
  /** Variables set over this process's environment: `{ NAME: value }` (null or undefined skipped) or `NAME=VALUE` strings. */
  env?: Record<string, string | number | boolean | null | undefined> | string[];
  /** Milliseconds processes may outlive the root before they are ended (default 10000), or Infinity. */
  grace?: number;
  /** The channel file's size in bytes; 0 or absent for the default. */
  channelSize?: number;
  /** Folders left out of the manifest with everything under them. */
  exclude?: string[];
  /** Run without tracing: no records, no manifest (the same job, pipe and wait). */
  noTrace?: boolean;
  /** Interrupts the task's whole tree when aborted; already aborted: nothing starts and `done` rejects. */
  signal?: AbortSignal;
  /** Called on the event loop for every pipe request, after the tool has had its answer. */
  onRequest?: (request: PipeRequest) => void;
  /** false: keep no records for `records()` (the manifest is still built). Default true. */
  records?: boolean;
}

export interface Survivor {
  pid: number;
  /** The program's full path; "" when it could not be had. */
  image: string;
}

export interface RecordsSummary {
  records: number;
  damaged: number;
  overflowed: boolean;
  unpublished: number;
}

/** The dependency manifest (docs/manifest.md has the schema); keys this version does not know may appear. */
export interface Manifest {
  version: number;
  producer?: string;
  complete: boolean;
  gaps: Array<{ gap: string; count?: number }>;
  exit_code: number;
  excluded: string[];
  inputs: Array<{ path: string; state: 'file' | 'dir' | 'absent' | 'unknown'; changed_by_task?: boolean }>;
  outputs: Array<{ path: string; state: 'file' | 'dir' | 'deleted' | 'unknown' }>;
  listed: string[];
  env: Array<{ name: string; tracked: boolean }>;
  env_queries: Array<{ kind: 'text' | 'prefix'; query: string; tracked: boolean }>;
  ignored: { inputs: string[]; outputs: string[] };
  [key: string]: unknown;
}

export interface TaskResult {
  /** The root process's exit code; 4294967295 when the task was interrupted before the root ended. */
  exitCode: number;
  interrupted: boolean;
  /** Processes outlived the root by the grace period and were ended (survivors names them). */
  terminated: boolean;
  survivors: Survivor[];
  /** Paths the task's tools declared as ignored. */
  ignored: { inputs: string[]; outputs: string[] };
  /** null without tracing. */
  manifest: Manifest | null;
  /** The manifest's `complete`: false without tracing. A cache must not trust an incomplete manifest. */
  complete: boolean;
  /** Counts over the channel (traced tasks only). */
  summary?: RecordsSummary;
}

export interface Task {
  /** Settles once the whole tree has ended and the manifest is built; rejects when the task cannot start. */
  readonly done: Promise<TaskResult>;
  /** The task's records in slot order, from its start; one reader per task. Ends once the task has. */
  records(): AsyncIterableIterator<AccessRecord>;
  /** Ends the task's whole tree (as the signal does). */
  interrupt(): void;
}

/** Starts the program with its whole process tree traced; never blocks the event loop. */
export declare function runTask(options: RunTaskOptions): Task;

/** The product's version, as the manifest's producer gives it. */
export declare function version(): string;
