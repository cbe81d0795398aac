import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { connect } from './lib/app.svelte';
// The sequence editor takes its replies from the start, before its section is first shown.
import './steps/steps.svelte';

const target = document.getElementById('app');
if (target) mount(App, { target });
connect();
