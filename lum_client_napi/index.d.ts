// Types of the lum_client_napi addon, as `require('lum_client_napi')` gives
// it; index.d.mts gives the same names to `import`.

/** Options of getEnv and getEnvs. */
export interface GetEnvOptions {
  /**
   * Whether the runner records the variable(s) as inputs of the task.
   * Only `false` turns this off; absent or undefined means true.
   */
  tracked?: boolean;
}

/** Selects the variables whose names begin with `prefix`. */
export interface GetEnvsPrefixQuery {
  prefix: string;
}

/**
 * A connection to the runner, made only by `load()`; `new RunnerClient()`
 * throws. The connection closes when the object is garbage-collected.
 * Every method is synchronous and blocks until the runner has answered.
 * Failures throw an Error whose `code` names the failure
 * ("GenericFailure" for runner and I/O failures).
 */
export declare class RunnerClient {
  private constructor();
  /**
   * Sends nothing to the runner and returns undefined, whatever its
   * arguments; it throws (code "InvalidArg") only when `this` is not a
   * RunnerClient. Whether a task's result is cached is the runner's own
   * decision, which no request of the pipe changes: this method has no
   * effect and is there for tools written against it.
   */
  disableCache(): void;
  /** The variable's value, or undefined when the runner says it is not set. */
  getEnv(name: string, options?: GetEnvOptions | null): string | undefined;
  /**
   * The variables a query selects, as name -> value. A string is passed to
   * the runner as a text query; a GetEnvsPrefixQuery as a prefix query.
   * Property order is unspecified.
   */
  getEnvs(query: string | GetEnvsPrefixQuery, options?: GetEnvOptions | null): Record<string, string>;
  /** Declares a path (made absolute) that the runner is not to count as an input. */
  ignoreInput(path: string): void;
  /** Declares a path (made absolute) that the runner is not to count as an output. */
  ignoreOutput(path: string): void;
}

/**
 * Connects to the runner of the current task (KEL_RUN_IPC_NAME) and returns a
 * new client with a connection of its own. Throws outside a task or when the
 * runner's pipe cannot be opened ("GenericFailure"). Where the package has no
 * addon for the process's platform (anything but win32-x64 and win32-ia32)
 * it throws an Error with the code "ERR_LUM_CLIENT_NAPI_PLATFORM", and
 * "ERR_LUM_CLIENT_NAPI_NOT_INSTALLED" where the platform's package was left
 * out of the install; `new RunnerClient()` then throws the same error.
 */
export declare function load(): RunnerClient;
