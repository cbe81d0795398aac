// The page <-> program contract. Commands go out as the JSON text of one flat
// object: "action" plus the command's fields, every field value a string (the
// program reads numbers and flags from their text). Messages come in as parsed
// objects whose "type" names them.

export * from './protocol/commands';
export * from './protocol/state';
export * from './protocol/messages';
