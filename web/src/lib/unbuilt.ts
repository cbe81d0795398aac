// Controls whose effect the program does not carry out. Each shows disabled
// with its reason beside it; deleting a line here turns its control on.
export const NOT_BUILT = {} as const satisfies Record<string, string>;

export type Feature = 'logClear' | 'logSave' | 'cpsDisplay' | 'recordKey';

/** Why a feature's control is off, or null when it works. */
export function notBuilt(feature: Feature): string | null {
  return (NOT_BUILT as Partial<Record<Feature, string>>)[feature] ?? null;
}
