import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { connect } from './lib/app.svelte';

const target = document.getElementById('app');
if (target) mount(App, { target });
connect();
